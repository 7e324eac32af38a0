// marrowind: the desktop application. It opens one window showing the
// built-in web UI and runs this computer's engines while it is open. It
// reads no command-line argument.
#include "desktop/platform/run_app.h"
#include "marrowind_webui.h"  // generated: the web UI's files

int main(int, char** argv) {
  marrowind::ShellOptions options;
  options.assets = marrowind_webui_get_resource();
  marrowind::run_app(argv[0], std::move(options));
}
