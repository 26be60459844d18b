#include "shell/downloads.h"

#include <curl/curl.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "common/debug_log.h"
#include "common/stall_guard.h"

namespace lm::shell {
namespace {

constexpr const char* kFailedKey = "lm-download-failed";
constexpr const char* kOwnerKey = "lm-download-owner";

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

constexpr const char* kTakenOverKey = "lm-download-taken-over";

void removeDestination(WebKitDownload* download) {
  if (const char* destination = webkit_download_get_destination(download)) {
    if (char* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      ::unlink(path);
      g_free(path);
    }
  }
}

// What a failed transfer wrote under the chosen name is removed.
void onFailed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (g_object_get_data(G_OBJECT(download), kTakenOverKey)) return;
  removeDestination(download);
  lm::debugPrint(std::string("download ended without a file: ") + (error ? error->message : "?"));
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

// A body shorter than the length its response declared did not arrive whole, though
// WebKit reports it finished: its file is removed.
bool arrivedWhole(WebKitDownload* download) {
  const guint64 declared = declaredFileLength(webkit_download_get_response(download));
  const guint64 received = webkit_download_get_received_data_length(download);
  if (declared == 0 || received >= declared) return true;
  removeDestination(download);
  lm::debugPrint("download ended without a file: " + std::to_string(received) + " of " + std::to_string(declared) +
                 " bytes");
  return false;
}

void onFinished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey) || !arrivedWhole(download)) return;
  if (WebKitWebView* view = ownerView(download))
    webkit_web_view_evaluate_javascript(view, "alert('下载成功')", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- Downloads whose end WebKit cannot check ---
// A response without a declared length (chunked, or ended by closing the connection) that
// stops early looks complete to the network library WebKit uses when it stops between
// two chunks. Such a download, when it is a plain GET over http or https, is fetched
// again here with libcurl, which knows a chunked body is whole only with its last chunk
// (else CURLE_PARTIAL_FILE): into a hidden file beside the chosen one, renamed to the
// chosen name when whole and removed otherwise. WebKit's own transfer is cancelled.
// Downloads with a declared length (and no content coding, so the length is that of the
// file) stay WebKit's and are checked against that length when they finish.

constexpr long kStallSeconds = 60;

bool needsVerifiedFetch(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  WebKitURIRequest* request = webkit_download_get_request(download);
  if (!response || !request || declaredFileLength(response) > 0) return false;
  const char* method = webkit_uri_request_get_http_method(request);
  if (method && std::strcmp(method, "GET") != 0) return false;
  const char* uri = webkit_uri_response_get_uri(response);
  return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

struct Fetch {
  std::string uri, cookies, userAgent, referer, path, partPath;
  GWeakRef owner;  // the view told on success
  CURLcode result = CURLE_OK;
  Fetch() { g_weak_ref_init(&owner, nullptr); }
  ~Fetch() { g_weak_ref_clear(&owner); }
};

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

int progress(void* guard, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  return static_cast<lm::StallGuard*>(guard)->stalled(received) ? 1 : 0;
}

// Worker thread: the transfer into the hidden file, then its end on the main thread.
void transfer(std::unique_ptr<Fetch> fetch) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fetch->partPath.c_str(), "wbe"), std::fclose);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!file || !curl) {
    fetch->result = CURLE_WRITE_ERROR;
  } else {
    lm::StallGuard guard{std::chrono::seconds(kStallSeconds)};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, fetch->uri.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    if (!fetch->cookies.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, fetch->cookies.c_str());
    if (!fetch->userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, fetch->userAgent.c_str());
    if (!fetch->referer.empty()) curl_easy_setopt(c, CURLOPT_REFERER, fetch->referer.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, file.get());
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &guard);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    fetch->result = curl_easy_perform(c);  // an error status (FAILONERROR) fails too
    if (std::fflush(file.get()) != 0 || ::fsync(fileno(file.get())) != 0) {
      if (fetch->result == CURLE_OK) fetch->result = CURLE_WRITE_ERROR;
    }
  }
  file.reset();
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
        const bool whole = fetch->result == CURLE_OK && std::rename(fetch->partPath.c_str(), fetch->path.c_str()) == 0;
        if (!whole) {
          ::unlink(fetch->partPath.c_str());
          lm::debugPrint("download ended without a file: " + fetch->uri + ": " + curl_easy_strerror(fetch->result));
          return G_SOURCE_REMOVE;
        }
        if (GObject* view = static_cast<GObject*>(g_weak_ref_get(&fetch->owner))) {
          webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "alert('下载成功')", -1, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
          g_object_unref(view);
        }
        return G_SOURCE_REMOVE;
      },
      fetch.release());
}

// Hands the download to the worker once the session's cookies for its address are known.
void fetchVerified(WebKitDownload* download, const char* path) {
  auto fetch = std::make_unique<Fetch>();
  WebKitURIResponse* response = webkit_download_get_response(download);
  fetch->uri = webkit_uri_response_get_uri(response);
  fetch->path = path;
  char* folder = g_path_get_dirname(path);
  char* base = g_path_get_basename(path);
  fetch->partPath = std::string(folder) + "/." + base + ".part";
  g_free(folder);
  g_free(base);
  WebKitWebView* view = ownerView(download);
  g_weak_ref_set(&fetch->owner, view);
  WebKitCookieManager* cookies = nullptr;
  if (view) {
    if (const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(view))) fetch->userAgent = ua;
    if (const char* referer = webkit_web_view_get_uri(view)) fetch->referer = referer;
    cookies = webkit_web_context_get_cookie_manager(webkit_web_view_get_context(view));
  }
  // WebKit's transfer ends here: "failed" (cancelled), so it announces nothing.
  g_object_set_data(G_OBJECT(download), kTakenOverKey, GINT_TO_POINTER(1));
  webkit_download_cancel(download);
  static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;  // before any thread uses it
  (void)curlReady;
  if (!cookies) {
    std::thread(transfer, std::move(fetch)).detach();
    return;
  }
  const std::string uri = fetch->uri;
  webkit_cookie_manager_get_cookies(
      cookies, uri.c_str(), nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
        for (GList* l = list; l; l = l->next) {
          auto* cookie = static_cast<SoupCookie*>(l->data);
          if (!fetch->cookies.empty()) fetch->cookies += "; ";
          fetch->cookies += std::string(soup_cookie_get_name(cookie)) + "=" + soup_cookie_get_value(cookie);
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        std::thread(transfer, std::move(fetch)).detach();
      },
      fetch.release());
}

void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  char* uri = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
  if (uri && needsVerifiedFetch(download)) {
    fetchVerified(download, path);
  } else if (uri) {
    webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked
    webkit_download_set_destination(download, uri);
  } else {
    webkit_download_cancel(download);
  }
  g_free(uri);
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

void saveWithDialog(WebKitDownload* download) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(onFinished), nullptr);
}

}  // namespace lm::shell
