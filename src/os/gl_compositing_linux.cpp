/*
 * Decides whether the web view may composite, using the cheapest evidence first.
 * compositing_choice looks at the environment, then at EGL's device list, and only then creates a
 * throwaway GLES context to read the renderer's name. Extension functions are fetched at run time
 * after their extension is found in the client list, so an EGL without them leads to a fallback. A
 * probe that fails yields an unknown or empty result, which leaves WebKit's default in place.
 */
#include "os/gl_compositing.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tolvar {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, without pulling in a GL header

// Compares whole space-separated words. A plain substring search would find "EGL_EXT_device_query"
// inside "EGL_EXT_device_query_name". A null list, which eglQueryString returns on error, holds
// nothing.
bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    // For the last word end is npos, and substr then takes all that remains.
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

EGLDisplay open_display() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr) {
      EGLDisplay display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (display != EGL_NO_DISPLAY) return display;
    }
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// Whether EGL lists a GPU: a device with a DRM node. Asks nothing of any driver, so it is cheap;
// unknown (none) where EGL cannot list its devices.
std::optional<bool> egl_lists_a_gpu() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_EXT_device_enumeration") || !has_extension(client, "EGL_EXT_device_query"))
    return std::nullopt;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return std::nullopt;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  // EGL writes at most 16 handles and sets count to the number written, so the loop below stays
  // inside the array.
  if (!query_devices(16, devices, &count)) return std::nullopt;
  for (EGLint i = 0; i < count; ++i)
    if (has_extension(query_string(devices[i], EGL_EXTENSIONS), "EGL_EXT_device_drm")) return true;
  // False means the list was read and held no DRM device, which is different from the empty
  // optional above.
  return false;
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  // Lower-cased so that the match ignores case; the name may stand anywhere in a longer renderer
  // string.
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast"})
    if (lower.find(soft) != std::string::npos) return true;
  return false;
}

std::string gl_renderer_name() {
  EGLDisplay display = open_display();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return "";
  std::string name;
  // Any surface type: a surfaceless display has no window configurations.
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The API is bound first because eglCreateContext makes a context for whichever API is current
  // on the thread.
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_attrs, &config, 1, &count) && count > 0) {
    const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
    if (context != EGL_NO_CONTEXT) {
      // Bound without any surface. Where the driver does not support that, the call fails and the
      // name stays empty.
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        if (get_string != nullptr)
          if (const unsigned char* text = get_string(kGlRenderer)) name = reinterpret_cast<const char*>(text);
        // A context that is still current would only be marked for deletion by eglDestroyContext,
        // so it is unbound first.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglReleaseThread();
  eglTerminate(display);
  return name;
}

Compositing compositing_choice() {
  // Only the exact words "on" and "off" count; any other value is treated as if the variable were
  // not set.
  const char* forced = std::getenv("TOLVAR_COMPOSITING");
  if (forced != nullptr && std::strcmp(forced, "on") == 0) return Compositing::webkit_default;
  if (forced != nullptr && std::strcmp(forced, "off") == 0) return Compositing::never;
  const char* disabled = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  if (disabled != nullptr && *disabled != '\0') return Compositing::webkit_default;
  // No GPU at all is the common case (a VM, a PC without its driver): told without loading a
  // driver. With one, its renderer's name decides.
  if (egl_lists_a_gpu() == false) return Compositing::never;
  // Also reached when the devices could not be listed, since an empty optional does not equal
  // false. An empty renderer name matches no software renderer and so gives webkit_default.
  return is_software_gl_renderer(gl_renderer_name()) ? Compositing::never : Compositing::webkit_default;
}

}  // namespace tolvar
