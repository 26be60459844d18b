// Downloads the user saves: a save dialog proposes the documents folder and the suggested
// name; a download that arrived whole runs alert('下载成功') in the page that started it, a
// cancelled, failed or incomplete one shows nothing and leaves no file under the chosen
// name (downloads.cpp says how an incomplete one is found). Main thread; the transfers
// that are checked here run on threads of their own.
#pragma once
#include <webkit2/webkit2.h>

#include <string>

namespace lm::shell {

// The XDG documents folder (else $HOME/Documents), created when missing; "" when there
// is none.
std::string documentsFolder();

// The path the save dialog proposes: folder + "/" + the suggested name, any "/" in the
// name replaced by "_"; "" when folder is empty.
std::string downloadPathIn(const std::string& folder, const std::string& suggestedName);

// Takes over a download that has just started.
void saveWithDialog(WebKitDownload* download);

// The view a download belongs to for its save dialog and its alert: view (held weakly)
// instead of the one that started it (a popup opened only for the download, which
// closes once the download has started).
void setDownloadOwner(WebKitDownload* download, WebKitWebView* view);

// Title of the save dialog.
inline constexpr const char* kSaveDialogTitle = "保存文件";

}  // namespace lm::shell
