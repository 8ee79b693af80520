// Draws the setup dialog's guide picture (176 x 380, 24-bit) and writes it
// as a PNG embedded in a C++ array: make_guide_picture OUT.inc [OUT.png]
//
// Four captioned panels: a laptop's built-in microphone crossed out and a
// headset ticked, then a scope at the optimum level, too low and too high,
// each ticked or crossed.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 380;
// 380 / 4 is exactly 95, so the four panels fill the picture with no row left over.
constexpr int kPanelHeight = kHeight / 4;
// These are doubles on purpose: column / kScopeWidth and kScopeHeight / 10 in Scope would lose
// their fractions as integers.
constexpr double kScopeLeft = 18, kScopeTop = 22, kScopeWidth = 140, kScopeHeight = 58;

void SetColour(cairo_t* cr, int red, int green, int blue) {
  cairo_set_source_rgb(cr, red / 255.0, green / 255.0, blue / 255.0);
}

void Caption(cairo_t* cr, double top, const char* text) {
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 10.5);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  SetColour(cr, 0, 0, 0);
  // Centres the visible ink, which begins x_bearing to the right of the current point. With a
  // width of 100 and a bearing of 1 the text starts at 38 - 1 = 37 and its ink covers 38 to 138.
  cairo_move_to(cr, (kWidth - extents.width) / 2 - extents.x_bearing, top + 14);
  cairo_show_text(cr, text);
}

void Tick(cairo_t* cr, double x, double y) {
  SetColour(cr, 0, 160, 0);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, x, y + 8);
  cairo_line_to(cr, x + 6, y + 15);
  cairo_line_to(cr, x + 18, y);
  cairo_stroke(cr);
}

void Cross(cairo_t* cr, double x, double y, double size) {
  SetColour(cr, 220, 0, 0);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + size, y + size);
  cairo_move_to(cr, x + size, y);
  cairo_line_to(cr, x, y + size);
  cairo_stroke(cr);
}

void Laptop(cairo_t* cr, double x, double y) {
  SetColour(cr, 90, 90, 90);
  cairo_rectangle(cr, x + 6, y, 44, 30);
  cairo_fill(cr);
  SetColour(cr, 150, 190, 230);
  cairo_rectangle(cr, x + 9, y + 3, 38, 24);
  cairo_fill(cr);
  SetColour(cr, 60, 60, 60);
  cairo_move_to(cr, x + 6, y + 31);
  cairo_line_to(cr, x + 50, y + 31);
  cairo_line_to(cr, x + 56, y + 40);
  cairo_line_to(cr, x, y + 40);
  cairo_close_path(cr);
  cairo_fill(cr);
  SetColour(cr, 20, 20, 20);  // the built-in microphone
  cairo_arc(cr, x + 28, y + 1.5, 1.5, 0, 2 * M_PI);
  cairo_fill(cr);
}

void Headset(cairo_t* cr, double x, double y) {
  SetColour(cr, 50, 50, 50);
  cairo_set_line_width(cr, 4);
  // With y pointing down, cairo's angles from pi to 2 pi trace the upper half circle, so the band
  // ends at x + 4 and x + 40, inside the two ear pieces.
  cairo_arc(cr, x + 22, y + 22, 18, M_PI, 2 * M_PI);
  cairo_stroke(cr);
  cairo_rectangle(cr, x, y + 18, 9, 16);
  cairo_rectangle(cr, x + 35, y + 18, 9, 16);
  cairo_fill(cr);
  cairo_set_line_width(cr, 2.5);
  cairo_move_to(cr, x + 5, y + 34);
  cairo_curve_to(cr, x + 6, y + 42, x + 14, y + 44, x + 22, y + 42);
  cairo_stroke(cr);
  SetColour(cr, 20, 20, 20);
  cairo_arc(cr, x + 24, y + 42, 3, 0, 2 * M_PI);
  cairo_fill(cr);
}

// The scope's dark grid with a green waveform of the given peak (1 = full
// scale; above 1 the waveform is clipped at the edges).
void Scope(cairo_t* cr, double top, double peak) {
  const double y0 = top + kScopeTop;
  SetColour(cr, 0, 0, 0);
  cairo_rectangle(cr, kScopeLeft, y0, kScopeWidth, kScopeHeight);
  cairo_fill(cr);
  SetColour(cr, 0, 64, 0);
  cairo_set_line_width(cr, 1);
  for (int i = 1; i < 10; ++i) {
    // The added half puts a one-pixel line on a pixel centre, where it stays sharp; on a whole
    // coordinate it would smear over two pixels. For i = 1, x is 18 + 14 + 0.5 = 32.5.
    const double x = std::floor(kScopeLeft + i * kScopeWidth / 10) + 0.5;
    const double y = std::floor(y0 + i * kScopeHeight / 10) + 0.5;
    cairo_move_to(cr, x, y0);
    cairo_line_to(cr, x, y0 + kScopeHeight);
    cairo_move_to(cr, kScopeLeft, y);
    cairo_line_to(cr, kScopeLeft + kScopeWidth, y);
  }
  cairo_stroke(cr);
  SetColour(cr, 0, 255, 0);
  const double middle = y0 + kScopeHeight / 2;
  const double half = kScopeHeight / 2 - 1;
  for (int column = 0; column < kScopeWidth; ++column) {
    // t runs from 0 to just under 1. The sine below is positive from t = 0.15 to 0.5 and again
    // after 0.85, that is columns 21 to 70 and 119 to the end; elsewhere max() leaves just the
    // small ripple.
    const double t = column / kScopeWidth;
    // Two syllables of speech after a moment of silence.
    const double envelope =
        std::max(0.0, std::sin((t - 0.15) / 0.7 * 2 * M_PI)) + 0.15 * std::fabs(std::sin(t * 97.0));
    // The cap at 1 draws the clipping: a peak of 2.2 flattens the loud columns at the edge, while
    // 0.12 reaches at most 0.138 of the 28-pixel half height, about 4 pixels.
    const double swing = std::min(1.0, peak * envelope * (0.6 + 0.4 * std::fabs(std::sin(t * 41))));
    const double x = kScopeLeft + column + 0.5;
    cairo_move_to(cr, x, middle - swing * half);
    // The extra pixel keeps a line visible where the swing is 0, as in column 0.
    cairo_line_to(cr, x, middle + swing * half + 1);
  }
  cairo_stroke(cr);
}

void Draw(cairo_t* cr) {
  SetColour(cr, 240, 240, 240);
  cairo_paint(cr);
  SetColour(cr, 180, 180, 180);
  cairo_set_line_width(cr, 1);
  for (int panel = 1; panel < 4; ++panel) {
    cairo_move_to(cr, 6, panel * kPanelHeight + 0.5);
    cairo_line_to(cr, kWidth - 6, panel * kPanelHeight + 0.5);
  }
  cairo_stroke(cr);

  Caption(cr, 2, "Avoid built-in microphones");
  Laptop(cr, 16, 34);
  // Drawn after the laptop so that its strokes lie on top; cairo paints in call order.
  Cross(cr, 30, 36, 28);
  Headset(cr, 108, 28);
  Tick(cr, 150, 64);

  Caption(cr, kPanelHeight + 2, "Optimum recording level");
  Scope(cr, kPanelHeight, 0.75);
  // The mark starts at 74 while the scope reaches down to 22 + 58 = 80, so it overlaps the scope's
  // corner and has to be drawn after it.
  Tick(cr, 150, kPanelHeight + 74);

  Caption(cr, 2 * kPanelHeight + 2, "Level too low");
  Scope(cr, 2 * kPanelHeight, 0.12);
  Cross(cr, 152, 2 * kPanelHeight + 74, 14);

  Caption(cr, 3 * kPanelHeight + 2, "Level too high");
  Scope(cr, 3 * kPanelHeight, 2.2);
  Cross(cr, 152, 3 * kPanelHeight + 74, 14);
}

// cairo delivers the PNG in pieces, in order, so each is appended to the vector that main passes
// as the closure.
cairo_status_t Collect(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

bool WriteArray(const char* path, const std::vector<unsigned char>& png) {
  FILE* out = std::fopen(path, "w");
  if (!out) return false;
  std::fprintf(
      out,
      "// Generated by make_guide_picture.\nstatic const unsigned char kGuidePicturePng[] = {");
  for (size_t i = 0; i < png.size(); ++i) {
    std::fprintf(out, "%s0x%02x,", i % 16 == 0 ? "\n  " : " ", png[i]);
  }
  std::fprintf(out, "\n};\n");
  // Closing writes out what is still buffered, so a failure here also counts as a failed write.
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_guide_picture OUT.inc [OUT.png]\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  Draw(cr);
  cairo_destroy(cr);
  std::vector<unsigned char> png;
  // cairo returns inert error objects instead of null, so a surface that could not be created is
  // noticed here by its status.
  bool ok = cairo_surface_write_to_png_stream(surface, &Collect, &png) == CAIRO_STATUS_SUCCESS;
  if (ok && argc > 2) ok = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // The array is written last and only if the PNG steps succeeded, so a failed PNG leaves an
  // existing OUT.inc untouched. A wrong call exits with 2, a failure with 1.
  return ok && WriteArray(argv[1], png) ? 0 : 1;
}
