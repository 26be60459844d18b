// Downloads the user saves: a save dialog proposes the documents folder and the suggested
// name. WebKit's transfer, the only request, writes a temporary file of its own beside
// the chosen one, renamed to the chosen name once it has finished whole; then
// alert('下载成功') runs in the page that started it. A cancelled, failed or incomplete one
// shows nothing and leaves no file. Main thread.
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

// Cancels the downloads still being written and removes their temporary files; for the
// program's end, after its main loop.
void endDownloads();

// Title of the save dialog.
inline constexpr const char* kSaveDialogTitle = "保存文件";

}  // namespace lm::shell
