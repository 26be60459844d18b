// Test program: a web view whose web processes load crash_web_extension from the
// "webext" folder beside this program. The page runs a WebAssembly function that reads
// out of bounds many times (JavaScriptCore turns that fault into a RuntimeError through
// its own SIGSEGV handler) and shows the outcome in its title. Prints
// "title <title>" and, when the web process ends, "terminated <reason>" and exits.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// (module (memory 1) (func (export "f") (result i32) i32.const 70000 i32.load))
constexpr const char* kPage =
    "<html><body><script>"
    "const code = new Uint8Array([0,97,115,109,1,0,0,0,1,5,1,96,0,1,127,3,2,1,0,5,3,1,0,1,7,5,1,1,102,0,0,"
    "10,11,1,9,0,65,240,162,4,40,2,0,11]);"
    "WebAssembly.instantiate(code).then(r => {"
    "  let traps = 0, text = '';"
    "  for (let i = 0; i < 5000; i++) { try { r.instance.exports.f(); } catch (e) { traps++; text = e.name; } }"
    "  document.title = 'traps ' + traps + ' ' + text;"
    "}, e => { document.title = 'failed ' + e; });"
    "</script></body></html>";

void say(const std::string& text) {
  std::string line = text + "\n";
  (void)!write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 3;
  std::string folder(exe, static_cast<size_t>(n));
  folder = folder.substr(0, folder.rfind('/')) + "/webext";

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(v);
                     if (title && *title) say(std::string("title ") + title);
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     say("terminated " + std::to_string(static_cast<int>(reason)));
                     gtk_main_quit();
                   }),
                   nullptr);
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
