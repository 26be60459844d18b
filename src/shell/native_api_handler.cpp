#include "shell/native_api_handler.h"

namespace lm::shell {
namespace {

WebKitWebView* g_queryingView = nullptr;  // main thread only

}  // namespace

// Forwards to the window of the query being handled.
class NativeApiQueryHandler::QueryTarget final : public WindowTarget {
 public:
  WindowTarget* current = nullptr;

  bool hasWindow() const override { return current && current->hasWindow(); }
  Rect frameRect() const override { return current ? current->frameRect() : Rect{}; }
  Size clientSize() const override { return current ? current->clientSize() : Size{}; }
  Rect normalRect() const override { return current ? current->normalRect() : Rect{}; }
  ShowState showState() const override { return current ? current->showState() : ShowState::Normal; }
  std::vector<MonitorArea> monitors() const override { return current ? current->monitors() : noWindow_.monitors(); }
  Size primaryScreenSize() const override { return current ? current->primaryScreenSize() : noWindow_.primaryScreenSize(); }
  void setFrameRect(const Rect& frame) override { if (current) current->setFrameRect(frame); }
  void restoreToRect(const Rect& frame) override { if (current) current->restoreToRect(frame); }
  void setTitle(const std::string& utf8) override { if (current) current->setTitle(utf8); }
  void minimize() override { if (current) current->minimize(); }
  void maximize() override { if (current) current->maximize(); }
  void restore() override { if (current) current->restore(); }
  void hide() override { if (current) current->hide(); }
  void show() override { if (current) current->show(); }
  bool primaryButtonDown() const override { return current ? current->primaryButtonDown() : noWindow_.primaryButtonDown(); }
  void beginMoveDrag() override { if (current) current->beginMoveDrag(); }
  void requestClose() override { if (current) current->requestClose(); }
  void failNoWindow() override { noWindow_.failNoWindow(); }

 private:
  GtkWindowTarget noWindow_{nullptr};
};

NativeApiQueryHandler::NativeApiQueryHandler(GtkWindow* frame, WindowCommandOptions options)
    : target_(std::make_unique<QueryTarget>()), handler_(*target_, std::move(options)) {
  // The frame is watched from the start, so its normal rectangle is known before the
  // first command.
  if (frame) targetFor(frame);
}

NativeApiQueryHandler::~NativeApiQueryHandler() {
  for (auto& [window, target] : windows_)
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(onWindowDestroyed), this);
}

void NativeApiQueryHandler::onWindowDestroyed(GtkWidget* window, gpointer self) {
  static_cast<NativeApiQueryHandler*>(self)->windows_.erase(GTK_WINDOW(window));
}

GtkWindowTarget& NativeApiQueryHandler::targetFor(GtkWindow* window) {
  auto& slot = windows_[window];
  if (!slot) {
    slot = std::make_unique<GtkWindowTarget>(window);
    g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), this);
  }
  return *slot;
}

WebKitWebView* NativeApiQueryHandler::queryingView() { return g_queryingView; }

bool NativeApiQueryHandler::onQuery(WebKitWebView* view, uint64_t, const std::string& request, bool,
                                    std::shared_ptr<QueryCallback> callback) {
  // Answer first: a command may end the page (close, quit) before a later answer could go.
  callback->success("");
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  const bool rooted = top && GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top);
  target_->current = rooted ? &targetFor(GTK_WINDOW(top)) : nullptr;
  WebKitWebView* previous = g_queryingView;
  g_queryingView = view;
  handler_.onQuery(std::string_view(request));
  g_queryingView = previous;
  target_->current = nullptr;
  return true;
}

}  // namespace lm::shell
