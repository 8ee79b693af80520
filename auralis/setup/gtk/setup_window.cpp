// The Audio Setup window on GTK 3: the controls at the template's places in
// dialog units of an 8-point sans font, run modally on the calling thread.
// Everything it does goes to the library's DialogBehaviour.
#include <gtk/gtk.h>

#include <cmath>
#include <map>
#include <mutex>

#include "auralis/setup/dialog_interface.h"
#include "guide_picture.inc"

namespace {

using namespace auralis::setup;

// The selectors in kStyle repeat this name; changing one without the other leaves the window
// unstyled.
constexpr char kWindowName[] = "auralis-audio-setup";
constexpr char kFont[] = "Sans 8";
// Tight paddings, so that each control fits the box the template gives it.
constexpr char kStyle[] =
    "#auralis-audio-setup, #auralis-audio-setup * { font-family: Sans; font-size: 8pt; }"
    "#auralis-audio-setup button { padding: 0 4px; min-height: 0; min-width: 0; }"
    "#auralis-audio-setup scale { padding: 0; min-height: 0; }"
    "#auralis-audio-setup frame > label { margin: 0 2px; }";

// Pixels per dialog unit: a quarter of the font's average character width,
// an eighth of its height (the average taken over the 52 Latin letters).
struct DialogUnits {
  // Pixel sizes of the font, zero until MeasureDialogUnits has run. The conversions round to the
  // nearest pixel by adding half the divisor: with baseX 6, X(15) is (90 + 2) / 4 = 23.
  int baseX = 0;
  int baseY = 0;
  int X(int units) const { return (units * baseX + 2) / 4; }
  int Y(int units) const { return (units * baseY + 4) / 8; }
};

// The widget supplies the screen's text settings, while the font is set explicitly. The width of
// 52 letters is halved in two steps to round the average: 320 pixels give 320 / 26 = 12, then (12
// + 1) / 2 = 6.
DialogUnits MeasureDialogUnits(GtkWidget* widget) {
  PangoLayout* layout = gtk_widget_create_pango_layout(
      widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  pango_layout_set_font_description(layout, font);
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_font_description_free(font);
  g_object_unref(layout);
  return {(width / 26 + 1) / 2, height};
}

// A control's box in dialog units.
struct Box {
  int x, y, width, height;
};

// The template's boxes.
constexpr int kDialogWidth = 330;
constexpr int kDialogHeight = 260;
constexpr Box kOkBox{70, 235, 50, 14};
constexpr Box kCancelBox{125, 235, 50, 14};
constexpr Box kScopeBox{15, 15, 160, 80};
constexpr Box kDeviceGroupBox{15, 105, 160, 45};
constexpr Box kDeviceListBox{25, 125, 140, 60};
constexpr Box kLevelGroupBox{15, 160, 160, 49};
constexpr Box kLevelBox{25, 175, 140, 19};
constexpr Box kMinBox{28, 194, 12, 8};
constexpr Box kMaxBox{149, 194, 14, 8};
constexpr Box kGuideBox{195, 15, 119, 235};

// Gives null when no visible GTK window of this process is active; Build then centres the dialog
// on the screen. Freeing the list does not affect the windows, which it does not own.
GtkWindow* ActiveHostWindow() {
  GtkWindow* active = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_is_active(window) && gtk_widget_get_visible(GTK_WIDGET(window))) active = window;
  }
  g_list_free(windows);
  return active;
}

GdkPixbuf* LoadGuidePicture() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* picture = nullptr;
  if (gdk_pixbuf_loader_write(loader, kGuidePicturePng, sizeof kGuidePicturePng, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    picture = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the picture, so a reference of our own is needed before the loader is
    // released. The caller must drop it.
    if (picture) g_object_ref(picture);
  }
  g_object_unref(loader);
  return picture;
}

// Level steps from the keyboard, with the keys of the template's control:
// up and left lower the level, a page is four positions.
int32_t KeyScrollCode(guint key) {
  switch (key) {
    case GDK_KEY_Left:
    case GDK_KEY_Up:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Up:
      return kLineUp;
    case GDK_KEY_Right:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Down:
      return kLineDown;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      return kPageUp;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      return kPageDown;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      return kTop;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      return kBottom;
    default:
      // -1 marks a key that is not a level step; 0 could not, because kLineUp is 0.
      return -1;
  }
}

// Level steps from the mouse: a drag or a warping click moves the thumb,
// the wheel and clicks beside it step by a line or a page.
int32_t RangeScrollCode(GtkScrollType scroll) {
  switch (scroll) {
    case GTK_SCROLL_JUMP:
      return kThumbTrack;
    case GTK_SCROLL_STEP_BACKWARD:
    case GTK_SCROLL_STEP_LEFT:
    case GTK_SCROLL_STEP_UP:
      return kLineUp;
    case GTK_SCROLL_STEP_FORWARD:
    case GTK_SCROLL_STEP_RIGHT:
    case GTK_SCROLL_STEP_DOWN:
      return kLineDown;
    case GTK_SCROLL_PAGE_BACKWARD:
    case GTK_SCROLL_PAGE_LEFT:
    case GTK_SCROLL_PAGE_UP:
      return kPageUp;
    case GTK_SCROLL_PAGE_FORWARD:
    case GTK_SCROLL_PAGE_RIGHT:
    case GTK_SCROLL_PAGE_DOWN:
      return kPageDown;
    case GTK_SCROLL_START:
      return kTop;
    case GTK_SCROLL_END:
      return kBottom;
    default:
      return -1;
  }
}

// Calls posted from the streaming thread, each an idle source of the default
// main context. Closing destroys the ones still pending, so nothing posted
// reaches the behaviour after the dialog has closed.
class PostedCalls {
 public:
  // A call belongs to pending_ until Dispatch or Close takes it out under the mutex; whichever
  // does so also deletes it, so run and drop cannot both happen.
  struct Call {
    PostedCalls* owner;
    guint source;
    void (*run)(void*);
    void (*drop)(void*);
    void* data;
  };

  // After Close, data is dropped at once on the posting thread. The mutex is held during that drop
  // and is not recursive, so drop must not call Post.
  void Post(void (*run)(void*), void (*drop)(void*), void* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      drop(data);
      return;
    }
    auto* call = new Call{this, 0, run, drop, data};
    // The lock covers both this and the map entry: the dialog's thread may dispatch the source at
    // once, and Dispatch then waits until the id is stored. The priority is above the usual idle
    // one, so redrawing does not hold posted calls back.
    call->source = g_idle_add_full(G_PRIORITY_DEFAULT, &PostedCalls::Dispatch, call, nullptr);
    pending_[call->source] = call;
  }

  // Takes the same lock as Post, so a concurrent call either is in the map already and is dropped
  // here, or sees closed_ and drops its data itself. A second Close finds nothing to do.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& [source, call] : pending_) {
      if (GSource* found = g_main_context_find_source_by_id(nullptr, source)) {
        g_source_destroy(found);
      }
      call->drop(call->data);
      delete call;
    }
    pending_.clear();
  }

 private:
  static gboolean Dispatch(gpointer data) {
    auto* call = static_cast<Call*>(data);
    {
      std::lock_guard<std::mutex> lock(call->owner->mutex_);
      // Taken out before it runs, so that Close can no longer drop it. The lock is released before
      // run, which may therefore post again without deadlock.
      call->owner->pending_.erase(call->source);
    }
    call->run(call->data);
    delete call;
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::map<guint, Call*> pending_;
  bool closed_ = false;
};

class SetupWindow final : public DialogWindow {
 public:
  explicit SetupWindow(DialogBehaviour* behaviour) : behaviour_(behaviour) {}

  int32_t Run() {
    InstallStyle();
    Build();
    // Build has to come first: Start fills the controls through this window, and the scope's pixel
    // size depends on the measured units.
    behaviour_->Start(this, units_.X(kScopeBox.width), units_.Y(kScopeBox.height));
    // Start may already have called Close, for instance after a device error. No loop exists then
    // to be quit, so entering one would leave it waiting for a Close that has been and gone.
    if (!closed_) {
      gtk_widget_show_all(window_);
      gtk_window_present(GTK_WINDOW(window_));
      loop_ = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (!closed_) behaviour_->Cancel();  // a window destroyed from outside
    // Pending sources point back to posted_, a member of this object, so they must be gone before
    // Run returns and the window object ends.
    posted_.Close();
    gtk_widget_destroy(window_);
    // The host's loop may not run again soon: the window leaves the screen now.
    gdk_display_flush(gdk_display_get_default());
    RemoveStyle();
    return result_;
  }

  void ListDevices(const char* const* names, int32_t count, int32_t selected) override {
    // Clearing the list and selecting an entry both emit "changed"; the flag keeps OnDeviceChanged
    // from reporting them as the user's choice.
    updating_ = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(devices_));
    for (int32_t i = 0; i < count; ++i) {
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(devices_), names[i]);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(devices_), selected);
    updating_ = false;
  }

  void FocusDevices() override { gtk_widget_grab_focus(devices_); }

  void ShowLevel(bool enabled, int32_t position) override {
    for (GtkWidget* widget : {levelGroup_, level_, minLabel_, maxLabel_}) {
      gtk_widget_set_sensitive(widget, enabled);
    }
    MoveLevel(position);
  }

  void MoveLevel(int32_t position) override {
    // Setting the value does not emit "change-value", so a move made by the behaviour does not
    // come back to it through OnLevelChange.
    gtk_range_set_value(GTK_RANGE(level_), position);
    gchar* tip = g_strdup_printf("%d", position);
    gtk_widget_set_tooltip_text(level_, tip);
    g_free(tip);
  }

  void InvalidateScope() override { gtk_widget_queue_draw(scope_); }

  void ShowDeviceError() override {
    // During Start the window is not shown yet, so the box belongs to the host's window, or to
    // none when host_ is null.
    GtkWindow* parent = gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : host_;
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "Unable to initialise audio device.");
    gtk_window_set_title(GTK_WINDOW(box), "Error");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  }

  // Just records the result and stops the loop; Run destroys the window afterwards. That lets the
  // behaviour call this from inside a signal handler of one of the window's own controls.
  void Close(int32_t result) override {
    closed_ = true;
    result_ = result;
    if (loop_) g_main_loop_quit(loop_);
  }

  void Post(void (*run)(void*), void (*drop)(void*), void* data) override {
    posted_.Post(run, drop, data);
  }

 private:
  void InstallStyle() {
    style_ = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style_, kStyle, -1, nullptr);
    // The provider applies to the whole screen, host windows included; only the name in the
    // selectors confines it to this dialog. RemoveStyle must undo it, or it would outlive the
    // dialog.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void RemoveStyle() {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(style_));
    g_object_unref(style_);
  }

  // Needs fixed_ and units_, which Build sets before the Build... helpers run. Without fixedHeight
  // the widget keeps its natural height.
  void Place(GtkWidget* widget, const Box& box, bool fixedHeight = true) {
    gtk_widget_set_size_request(widget, units_.X(box.width),
                                fixedHeight ? units_.Y(box.height) : -1);
    gtk_fixed_put(GTK_FIXED(fixed_), widget, units_.X(box.x), units_.Y(box.y));
  }

  void Build() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window_, kWindowName);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, "Audio Setup");
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    // Looked up while the new window is still hidden, so it cannot be found as its own parent.
    host_ = ActiveHostWindow();
    if (host_) gtk_window_set_transient_for(window, host_);
    gtk_window_set_position(window, host_ ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    units_ = MeasureDialogUnits(window_);

    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, units_.X(kDialogWidth), units_.Y(kDialogHeight));
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    BuildButtons();
    BuildScope();
    BuildDeviceGroup();
    BuildLevelGroup();
    BuildGuide();
    g_signal_connect(window_, "delete-event", G_CALLBACK(&SetupWindow::OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&SetupWindow::OnWindowKey), this);
  }

  void BuildButtons() {
    GtkWidget* ok = gtk_button_new_with_label("OK");
    GtkWidget* cancel = gtk_button_new_with_label("Cancel");
    Place(ok, kOkBox);
    Place(cancel, kCancelBox);
    // GTK accepts a widget as the window's default only once it may be one, so this precedes the
    // next call. Enter then presses OK.
    gtk_widget_set_can_default(ok, TRUE);
    gtk_window_set_default(GTK_WINDOW(window_), ok);
    g_signal_connect_swapped(ok, "clicked", G_CALLBACK(&SetupWindow::OnOk), this);
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(&SetupWindow::OnCancel), this);
  }

  void BuildScope() {
    scope_ = gtk_drawing_area_new();
    gtk_widget_set_name(scope_, "scope");
    Place(scope_, kScopeBox);
    g_signal_connect(scope_, "draw", G_CALLBACK(&SetupWindow::OnDrawScope), this);
  }

  void BuildDeviceGroup() {
    // The frame is a sibling of the list, not its container, so it is placed first and the list is
    // drawn over it.
    Place(gtk_frame_new("Step 1 - Select microphone"), kDeviceGroupBox);
    devices_ = gtk_combo_box_text_new();
    gtk_widget_set_name(devices_, "devices");
    Place(devices_, kDeviceListBox, false);  // the height is the drop-down's
    g_signal_connect(devices_, "changed", G_CALLBACK(&SetupWindow::OnDeviceChanged), this);
  }

  void BuildLevelGroup() {
    levelGroup_ = gtk_frame_new("Step 2 - Adjust recording Level");
    Place(levelGroup_, kLevelGroupBox);
    level_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, kLevelPositions, 1);
    gtk_widget_set_name(level_, "level");
    gtk_scale_set_draw_value(GTK_SCALE(level_), FALSE);
    gtk_range_set_increments(GTK_RANGE(level_), 1, 4);
    // Both ends are included, which gives 21 marks for positions 0 to 20.
    for (int i = 0; i <= kLevelPositions; ++i) {
      gtk_scale_add_mark(GTK_SCALE(level_), i, GTK_POS_BOTTOM, nullptr);
    }
    Place(level_, kLevelBox);
    g_signal_connect(level_, "change-value", G_CALLBACK(&SetupWindow::OnLevelChange), this);
    g_signal_connect(level_, "key-press-event", G_CALLBACK(&SetupWindow::OnLevelKey), this);
    minLabel_ = gtk_label_new("min");
    maxLabel_ = gtk_label_new("max");
    for (GtkWidget* label : {minLabel_, maxLabel_}) gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    Place(minLabel_, kMinBox);
    Place(maxLabel_, kMaxBox);
  }

  void BuildGuide() {
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    GdkPixbuf* picture = LoadGuidePicture();
    // An unreadable picture leaves an empty frame, and the dialog works without it. The image
    // takes its own reference, so ours is released below.
    GtkWidget* image = picture ? gtk_image_new_from_pixbuf(picture) : gtk_image_new();
    if (picture) g_object_unref(picture);
    gtk_widget_set_halign(image, GTK_ALIGN_START);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(frame), image);
    // Put directly and not through Place, since no size is requested: the frame fits itself to the
    // picture, which is not scaled with the dialog units.
    gtk_fixed_put(GTK_FIXED(fixed_), frame, units_.X(kGuideBox.x), units_.Y(kGuideBox.y));
  }

  static void OnOk(SetupWindow* self) { self->behaviour_->Ok(); }
  static void OnCancel(SetupWindow* self) { self->behaviour_->Cancel(); }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, SetupWindow* self) {
    self->behaviour_->Cancel();
    return TRUE;  // the window goes when the modal loop ends
  }

  static gboolean OnWindowKey(GtkWidget*, GdkEventKey* event, SetupWindow* self) {
    // This handler sees keys before the focused control does. Returning FALSE passes them on, so
    // the level control still gets its arrows.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    self->behaviour_->Cancel();
    return TRUE;
  }

  static void OnDeviceChanged(GtkComboBox* box, SetupWindow* self) {
    if (self->updating_ || self->closed_) return;
    const int index = gtk_combo_box_get_active(box);
    // The index is -1 when no entry is selected, and then there is no device to report.
    if (index >= 0) self->behaviour_->SelectDevice(index);
  }

  static gboolean OnLevelKey(GtkWidget*, GdkEventKey* event, SetupWindow* self) {
    const int32_t code = KeyScrollCode(event->keyval);
    // Keys held with Ctrl, Alt or Shift stay with GTK. The mask leaves out Caps Lock and Num Lock,
    // so those do not disable the level keys.
    if (code < 0 || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    self->behaviour_->StepLevel(code, 0);
    return TRUE;
  }

  // The behaviour decides every move and puts the control where it belongs.
  static gboolean OnLevelChange(GtkRange*, GtkScrollType scroll, gdouble value, SetupWindow* self) {
    const int32_t code = RangeScrollCode(scroll);
    // The position counts only for kThumbTrack and is rounded to a whole step, so a drag to 7.6 is
    // passed as 8.
    if (code >= 0) self->behaviour_->StepLevel(code, static_cast<int32_t>(std::lround(value)));
    // TRUE keeps GTK from applying the value itself, so the thumb moves only when the behaviour
    // calls MoveLevel.
    return TRUE;
  }

  static gboolean OnDrawScope(GtkWidget*, cairo_t* cr, SetupWindow* self) {
    GdkRectangle area;
    // Only the part to be redrawn is handled, and an empty clip needs no painting at all.
    if (!gdk_cairo_get_clip_rectangle(cr, &area)) return TRUE;
    // The picture is counted from the scope's top left corner, so the request is for the far edge:
    // an area at (30, 10) of 50 x 20 asks for (80, 30).
    const ScopePixels pixels =
        self->behaviour_->PaintScope(area.x + area.width, area.y + area.height);
    if (!pixels.rgb) return TRUE;
    // Sized to the area alone. A new image surface starts out black, so whatever the behaviour's
    // picture does not cover is painted black.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);
    CopyArea(pixels, area, copy);
    cairo_set_source_surface(cr, copy, area.x, area.y);
    cairo_paint(cr);
    cairo_surface_destroy(copy);
    return TRUE;
  }

  static void CopyArea(const ScopePixels& pixels, const GdkRectangle& area,
                       cairo_surface_t* surface) {
    // cairo requires a flush before its pixels are written directly and mark_dirty after, or it
    // may go on using stale contents.
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int outStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < area.height && area.y + y < pixels.height; ++y) {
      // The source is addressed in scope coordinates and the copy from its own corner, hence the
      // area offset here and in the column below. Both loops also stop at the picture's edge.
      const uint8_t* in = pixels.rgb + (area.y + y) * pixels.stride;
      auto* row = reinterpret_cast<uint32_t*>(out + y * outStride);
      for (int x = 0; x < area.width && area.x + x < pixels.width; ++x) {
        const uint8_t* pixel = in + 3 * (area.x + x);
        // RGB24 is a 32-bit word in the machine's byte order with red in bits 16 to 23, so shifts
        // are right on any machine. Bytes 0x10, 0x20, 0x30 become 0x102030.
        row[x] = (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
      }
    }
    cairo_surface_mark_dirty(surface);
  }

  // Not owned; it must stay alive until Run returns.
  DialogBehaviour* behaviour_;
  DialogUnits units_;
  GtkCssProvider* style_ = nullptr;
  GtkWindow* host_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* scope_ = nullptr;
  GtkWidget* devices_ = nullptr;
  GtkWidget* levelGroup_ = nullptr;
  GtkWidget* level_ = nullptr;
  GtkWidget* minLabel_ = nullptr;
  GtkWidget* maxLabel_ = nullptr;
  // Set only while the modal loop runs, which is how Close knows whether there is one to quit.
  GMainLoop* loop_ = nullptr;
  // The one member reached from the streaming thread, through Post; it does its own locking, and
  // the other members have none.
  PostedCalls posted_;
  bool updating_ = false;
  bool closed_ = false;
  int32_t result_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t auralis_setup_run_dialog(
    DialogBehaviour* behaviour) {
  // The version is asked before the other virtual calls, because an interface built differently
  // could have other methods in their places.
  if (!behaviour || behaviour->Version() != kDialogInterfaceVersion) return -1;
  // GTK is set up on this thread unless the host has done it already.
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  SetupWindow window(behaviour);
  return window.Run();
}
