// A GTK 3 host with a window of its own: the dialog uses the host's GTK, is
// transient for the host's active window and centred on it, and a host timer
// that asks for it again while it is open does not open a second one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auralis.h"
#include "dialog_driver.h"
#include "take_fixture.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace setup_test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the host's main loop until `done` or the patience runs out.
bool SpinUntil(const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (!done() && Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

Window TransientParent(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  Window parent = 0;
  if (!XGetTransientForHint(display, window, &parent)) parent = 0;
  XCloseDisplay(display);
  return parent;
}

class HostWindowTest : public take_test::TakeTest {
 protected:
  void SetUp() override {
    TakeTest::SetUp();
    setenv("AURALIS_SETUP_MODULE", SETUP_MODULE_PATH, 1);
  }
};

TEST_F(HostWindowTest, DialogIsTransientForTheActiveHostWindowCentredOnItAndShownOnce) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  UseDevices("name=\"Mic\"\n");
  ASSERT_TRUE(Init());
  GtkWidget* host = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host), "Host");
  gtk_window_set_default_size(GTK_WINDOW(host), 800, 600);
  gtk_window_move(GTK_WINDOW(host), 100, 80);
  gtk_widget_show_all(host);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(host); }));
  gtk_window_present(GTK_WINDOW(host));  // the keyboard focus, with no window manager
  ASSERT_TRUE(SpinUntil([&] { return gtk_window_is_active(GTK_WINDOW(host)); }));
  const unsigned long hostId = gdk_x11_window_get_xid(gtk_widget_get_window(host));
  WindowGeometry hostBox;
  gdk_window_get_origin(gtk_widget_get_window(host), &hostBox.x, &hostBox.y);
  hostBox.width = gtk_widget_get_allocated_width(host);
  hostBox.height = gtk_widget_get_allocated_height(host);

  // A host timer that fires while the dialog is open and asks for it again.
  struct Nested {
    std::atomic<int32_t> result{-1};
  } nested;
  g_timeout_add(
      300,
      [](gpointer data) -> gboolean {
        static_cast<Nested*>(data)->result = asrAudioSettings();
        return G_SOURCE_REMOVE;
      },
      &nested);
  unsigned long parent = 0;
  WindowGeometry dialogBox;
  std::thread driver([&] {
    const auto dialog = DialogDriver::Find("Audio Setup");
    ASSERT_TRUE(dialog.has_value());
    parent = TransientParent(dialog->Id());
    dialogBox = dialog->Geometry();
    // Open until the timer has asked again (it runs in the dialog's loop).
    EXPECT_TRUE(take_test::WaitFor([&] { return nested.result != -1; }, kPatienceMs))
        << "the host timer never ran while the dialog was open";
    dialog->CloseWithEscape();
  });
  EXPECT_EQ(asrAudioSettings(), 1);
  driver.join();
  EXPECT_EQ(nested.result.load(), 0) << "the open dialog is not shown twice";
  EXPECT_EQ(parent, hostId);
  EXPECT_NEAR(dialogBox.x + dialogBox.width / 2, hostBox.x + hostBox.width / 2, 4);
  EXPECT_NEAR(dialogBox.y + dialogBox.height / 2, hostBox.y + hostBox.height / 2, 4);
  // The host's GTK goes on working after the dialog.
  gtk_widget_destroy(host);
  SpinUntil([] { return true; });
}

}  // namespace
}  // namespace setup_test
