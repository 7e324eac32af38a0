// x-clipboard-text: prints the text on the X clipboard (CLIPBOARD) and
// exits 0, or exits 1 when it holds no text. A test tool.
#include <gtk/gtk.h>

#include <cstdio>

int main() {
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (text == nullptr) return 1;
  std::fputs(text, stdout);
  g_free(text);
  return 0;
}
