#include "desktop/platform/web_view.h"

#include "desktop/platform/asset_scheme.h"
#include "desktop/platform/page_backdrop.h"

namespace marrowind {
namespace {

WebKitWebContext* create_context(const char* application_id, GResource* assets) {
  gchar* data = g_build_filename(g_get_user_data_dir(), application_id, nullptr);
  gchar* cache = g_build_filename(g_get_user_cache_dir(), application_id, nullptr);
  WebKitWebsiteDataManager* website_data = webkit_website_data_manager_new(
      "base-data-directory", data, "base-cache-directory", cache, nullptr);
  g_free(data);
  g_free(cache);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(website_data);
  g_object_unref(website_data);
  register_asset_scheme(context, assets);
  return context;
}

}  // namespace

void leave_dmabuf_renderer_off() { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }

WebKitWebView* create_web_view(const char* application_id, GResource* assets,
                               WebKitUserContentManager* content) {
  // The context lives as long as the process (it serves the one window).
  WebKitWebContext* context = create_context(application_id, assets);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The page is drawn on the processor: it is light, and drawing it through GL (a context,
  // shader compiles, and on a computer without a graphics processor GL in software on every
  // core) made its first frames and the dashboard after them come later.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  set_page_backdrop(view);
  return view;
}

}  // namespace marrowind
