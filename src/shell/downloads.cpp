#include "shell/downloads.h"

#include <glib/gstdio.h>

#include "common/debug_log.h"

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

void onFailed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  lm::debugPrint(std::string("download ended without a file: ") + (error ? error->message : "?"));
}

void onFinished(WebKitDownload* download, gpointer) {
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  if (WebKitWebView* view = ownerView(download))
    webkit_web_view_evaluate_javascript(view, "alert('下载成功')", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void onDialogResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* download = static_cast<WebKitDownload*>(data);
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  char* uri = path ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
  if (uri) {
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
