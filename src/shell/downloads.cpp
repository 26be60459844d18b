#include "shell/downloads.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/debug_log.h"

namespace lm::shell {
namespace {

constexpr const char* kFailedKey = "lm-download-failed";
constexpr const char* kOwnerKey = "lm-download-owner";
constexpr const char* kSaveKey = "lm-download-save";

// Where a download the user accepted goes: WebKit writes its own temporary file beside
// the chosen one (and WebKit's ".wkdownload" beside that), which becomes the chosen file
// once it has finished and arrived whole.
struct Save {
  std::string target, part;
};

// Downloads being written, each with a reference (main thread).
std::vector<WebKitDownload*>& writing() {
  static auto* downloads = new std::vector<WebKitDownload*>;
  return *downloads;
}

// The owner set by setDownloadOwner while it lives, else the view that started it.
WebKitWebView* ownerView(WebKitDownload* download) {
  if (auto* ref = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(download), kOwnerKey))) {
    GObject* owner = static_cast<GObject*>(g_weak_ref_get(ref));
    if (owner) {
      g_object_unref(owner);  // the view owns itself through its window; the main loop holds it now
      return WEBKIT_WEB_VIEW(owner);
    }
  }
  return webkit_download_get_web_view(download);
}

void removeTemporaryFiles(const Save& save) {
  ::unlink(save.part.c_str());
  ::unlink((save.part + ".wkdownload").c_str());
}

// A temporary file of its own for a download to be saved as target, made exclusively:
// ".<name>.<random>.part" in target's folder (a long name is shortened, so that the
// file name and WebKit's own beside it stay within the limit). "" when none can be made.
std::string makeTemporaryFile(const std::string& target) {
  constexpr std::size_t kMaxNameBytes = 200;
  const std::size_t slash = target.rfind('/');
  const std::string folder = target.substr(0, slash + 1);
  std::string name = target.substr(slash + 1);
  if (name.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
    name.resize(cut);
  }
  std::string path = folder + "." + name + ".XXXXXX.part";
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  ::close(fd);
  return path;
}

// The length of the file a response declares: its Content-Length when its body has no
// content coding (else that length is the coded one); 0 when unknown.
guint64 declaredFileLength(WebKitURIResponse* response) {
  if (!response) return 0;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* coding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return 0;
  return webkit_uri_response_get_content_length(response);
}

// WebKit reports a body that stopped short of its declared length as finished: the file
// must hold that length. (A coded body is left to WebKit, which takes a coded stream that
// stops early as whole unless it stops inside a chunk.)
bool arrivedWhole(WebKitDownload* download, const Save& save) {
  const guint64 declared = declaredFileLength(webkit_download_get_response(download));
  if (declared == 0) return true;
  struct stat st {};
  const guint64 size = ::stat(save.part.c_str(), &st) == 0 ? static_cast<guint64>(st.st_size) : 0;
  if (size == declared) return true;
  lm::debugPrint("download ended without a file: " + std::to_string(size) + " of " + std::to_string(declared) +
                 " bytes");
  return false;
}

void onFailed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  lm::debugPrint(std::string("download ended without a file: ") + (error ? error->message : "?"));
}

// Always the last signal of a download, failed or not. A whole file replaces whatever
// has the chosen name (another download's file included) in one rename; anything else
// leaves no file.
void onFinished(WebKitDownload* download, gpointer) {
  auto& list = writing();
  const auto it = std::find(list.begin(), list.end(), download);
  if (it == list.end()) return;  // never accepted
  list.erase(it);
  const Save& save = *static_cast<Save*>(g_object_get_data(G_OBJECT(download), kSaveKey));
  bool saved = !g_object_get_data(G_OBJECT(download), kFailedKey) && arrivedWhole(download, save);
  if (saved && std::rename(save.part.c_str(), save.target.c_str()) != 0) {
    lm::debugPrint("cannot save " + save.target + ": " + std::strerror(errno));
    saved = false;
  }
  if (!saved) removeTemporaryFiles(save);
  WebKitWebView* view = saved ? ownerView(download) : nullptr;
  if (view)
    webkit_web_view_evaluate_javascript(view, "alert('下载成功')", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(download);
}

// The user chose path: the download writes its own temporary file, which becomes path
// when it is whole.
void startSaving(WebKitDownload* download, const char* path) {
  auto save = std::make_unique<Save>();
  save->target = path;
  save->part = makeTemporaryFile(save->target);
  char* uri = save->part.empty() ? nullptr : g_filename_to_uri(save->part.c_str(), nullptr, nullptr);
  if (!uri) {
    lm::debugPrint(std::string("cannot save ") + path + ": " + std::strerror(errno));
    if (!save->part.empty()) ::unlink(save->part.c_str());
    webkit_download_cancel(download);
    return;
  }
  g_object_set_data_full(G_OBJECT(download), kSaveKey, save.release(),
                         [](gpointer p) { delete static_cast<Save*>(p); });
  writing().push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  webkit_download_set_allow_overwrite(download, TRUE);  // the empty file made above
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) {
    // Ended while the dialog was open: nothing to save.
  } else if (path) {
    startSaving(download, path);
  } else {
    webkit_download_cancel(download);
  }
  g_free(path);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  g_object_unref(download);
}

// The destination is decided asynchronously: the download waits until the dialog answers.
gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer) {
  WebKitWebView* view = ownerView(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kSaveDialogTitle, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_SAVE, "取消", GTK_RESPONSE_CANCEL, "保存",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const std::string folder = documentsFolder();
  const std::string proposed = downloadPathIn(folder, suggested ? suggested : "");
  if (!proposed.empty()) {
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, proposed.substr(folder.size() + 1).c_str());
  } else if (suggested) {
    gtk_file_chooser_set_current_name(chooser, suggested);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), g_object_ref(download));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

}  // namespace

std::string documentsFolder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::string folder;
  if (xdg && *xdg) {
    folder = xdg;
  } else if (const char* home = g_get_home_dir(); home && *home) {
    folder = std::string(home) + "/Documents";
  }
  if (!folder.empty() && g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    lm::debugPrint("cannot create " + folder);
    return {};
  }
  return folder;
}

std::string downloadPathIn(const std::string& folder, const std::string& suggestedName) {
  if (folder.empty()) return {};
  std::string name = suggestedName;
  for (char& ch : name)
    if (ch == '/') ch = '_';
  return folder + "/" + name;
}

void setDownloadOwner(WebKitDownload* download, WebKitWebView* view) {
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, view);
  g_object_set_data_full(G_OBJECT(download), kOwnerKey, ref, [](gpointer p) {
    g_weak_ref_clear(static_cast<GWeakRef*>(p));
    g_free(p);
  });
}

void endDownloads() {
  std::vector<Save> saves;
  for (WebKitDownload* download : writing()) {
    saves.push_back(*static_cast<Save*>(g_object_get_data(G_OBJECT(download), kSaveKey)));
    webkit_download_cancel(download);
  }
  if (saves.empty()) return;
  // The engine stops writing each one ("finished" follows the cancel), within a bound.
  bool late = false;
  const guint timer = g_timeout_add(
      2000, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &late);
  while (!writing().empty() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  for (const Save& save : saves) removeTemporaryFiles(save);
}

void saveWithDialog(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), nullptr);
}

}  // namespace lm::shell
