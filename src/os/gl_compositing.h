// Whether the web view should composite with GL. Without a GPU, GL is Mesa's software renderer
// and every composited frame is drawn on the processor: many times the cost of WebKit's own
// non-composited drawing, for the same pixels.
#pragma once

#include <string>
#include <string_view>

namespace tolvar {

enum class Compositing {
  webkit_default,  // a real GPU, or nothing to decide: WebKit chooses
  never,           // software GL: the web view draws without compositing
};

// True for the names Mesa gives its software renderers (llvmpipe, softpipe, swrast).
bool is_software_gl_renderer(std::string_view renderer);

// GL_RENDERER of a GLES context on EGL's surfaceless platform (the GPU that WebKit renders on),
// else on the default display; "" where no context can be made. Any thread; takes some tens of
// milliseconds with a software renderer, as the driver loads.
std::string gl_renderer_name();

// The choice for this run: TOLVAR_COMPOSITING=on keeps WebKit's default, =off turns compositing
// off; otherwise off where EGL lists no GPU (a DRM device) or the renderer is software. Nothing is
// probed where WEBKIT_DISABLE_COMPOSITING_MODE already turns compositing off.
Compositing compositing_choice();

}  // namespace tolvar
