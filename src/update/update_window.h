// The update window: a GTK window built from the skin linked into the program, that
// renders an UpdateWindowModel and feeds it keys, clicks, timers and close requests.
#pragma once
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <string>

#include "update/manifest.h"
#include "update/update_manager.h"
#include "update/update_window_model.h"

namespace lm::update {

class UpdateWindow : public UpdateWindowPort {
 public:
  ~UpdateWindow() override;
  // Builds the window from a skin archive; null when the skin cannot be built. The
  // toolkit must be initialised. Call initWindow to fill and show it.
  static std::unique_ptr<UpdateWindow> create(const unsigned char* skin, size_t skinSize, UpdateInfo release,
                                              std::string localVersion, std::function<void(int32_t)> push);
  void initWindow();
  void postResult(int32_t result) override { model_.postResult(result); }

  GtkWindow* window() const { return window_; }
  GtkWidget* control(const std::string& name) const;
  const UpdateWindowModel& model() const { return model_; }
  std::string labelText(const std::string& name) const;
  std::string notesText() const;
  int progressValue() const { return progress_.value; }
  int progressMax() const { return progress_.max; }

  struct Progress {
    int min = 0, max = 0, value = 0;
    GdkPixbuf* fore = nullptr;
    double bg[4] = {0.886, 0.886, 0.886, 1};
  };

 private:
  UpdateWindow(UpdateInfo release, std::string localVersion, std::function<void(int32_t)> push);
  bool build(const unsigned char* skin, size_t skinSize);
  void refresh();
  void syncTimers();
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static void onClicked(GtkButton* button, gpointer self);
  static gboolean onProgressTimer(gpointer self);
  static gboolean onResultTimer(gpointer self);

  UpdateWindowModel model_;
  GtkWindow* window_ = nullptr;
  std::map<std::string, GtkWidget*> named_;
  std::map<GtkWidget*, std::string> buttonNames_;
  Progress progress_;
  size_t notesShown_ = 0;
  guint timer101_ = 0, timer102_ = 0;
  GtkCssProvider* css_ = nullptr;
  std::vector<GdkPixbuf*> images_;
};

// Opens the window for the online release on the main thread (initialising the
// toolkit). When there is no display or the skin cannot be built it shows or prints
// "加载资源文件失败" and ends the process with exit code 1.
UpdateWindowPort* openUpdateWindow(UpdateManager& manager, const UpdateInfo& online, const std::string& localVersion);

}  // namespace lm::update
