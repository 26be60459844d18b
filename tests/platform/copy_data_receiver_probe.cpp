// Test program: a GTK window (title "ad" unless --title) that receives copy-data
// messages with CopyDataReceiver and appends each text, hex-encoded, as one line to the
// record file. Writes the ready file once the window is mapped.
//   copy_data_receiver_probe --record FILE --ready FILE [--title T] [--delay-ms N]
//                            [--attach realized]
// --delay-ms makes the handler sleep N ms before it records (a slow receiver);
// --attach realized creates the receiver after the window is shown, not before.
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/copy_data_receiver.h"

namespace {

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : text) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

std::string g_ready;

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
  std::ofstream(g_ready) << "ready\n";
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "ad", record;
  int delayMs = 0;
  bool attachLate = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--title") title = argv[i + 1];
    else if (opt == "--record") record = argv[i + 1];
    else if (opt == "--ready") g_ready = argv[i + 1];
    else if (opt == "--delay-ms") delayMs = std::atoi(argv[i + 1]);
    else if (opt == "--attach") attachLate = std::string(argv[i + 1]) == "realized";
  }
  if (record.empty() || g_ready.empty()) {
    std::fprintf(stderr, "usage: %s --record FILE --ready FILE [--title T] [--delay-ms N]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
  auto record_text = [&](const std::string& text) {
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::ofstream(record, std::ios::app) << hex(text) << "\n";
  };
  std::unique_ptr<lm::CopyDataReceiver> receiver;
  if (!attachLate) receiver = std::make_unique<lm::CopyDataReceiver>(window, record_text);
  gtk_widget_show_all(window);
  if (attachLate) {
    gtk_widget_realize(window);
    receiver = std::make_unique<lm::CopyDataReceiver>(window, record_text);
  }
  gtk_main();
  return 0;
}
