/*
 * Builds the updater's GTK window from a skin archive and keeps it in step with a model that holds
 * the state. SkinBuilder turns the parsed skin into widgets, a map of named controls, CSS text and
 * loaded images; UpdateWindow::build then puts the widgets into a toplevel window and connects the
 * signals. Keys, clicks and results go into the model first, and refresh afterwards copies its
 * texts, button states and progress into the widgets. The calls must come in the order create,
 * then initWindow; commands leave through the push function given to create.
 */
#include "update/update_window.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include "update/http_transfer.h"
#include "update/skin.h"
#include "update/update_utils.h"

namespace lm::update {
namespace {

// Size in pixels of the strip at the top where a press starts moving the window. The window is
// undecorated, so onPress gives this strip the role of a title bar; both edges count as inside.
constexpr int kHeaderWidth = 430;
constexpr int kHeaderHeight = 80;
// Controls the skin has to define. build gives up when one is absent, which is why refresh,
// notesText and the timers use control() without testing for null.
const char* const kControlNames[] = {"nextbtn", "startbtn", "downprogress", "updateinfotxt", "updatetimetxt",
                                     "updateversiontxt"};

// Colour parts go out as 0 to 255 and alpha as a fraction, as CSS expects: opaque red gives
// rgba(255,0,0,1).
std::string cssColour(const SkinColour& c) {
  std::ostringstream s;
  s << "rgba(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
  return s.str();
}

// Decodes an archive entry, or returns null for an empty name, an absent entry or data the loader
// does not accept. The caller owns one reference to the result.
GdkPixbuf* loadImage(SkinArchive& archive, const std::string& name) {
  if (name.empty()) return nullptr;
  std::optional<std::string> bytes = archive.read(name);
  if (!bytes) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
    // dropped below; without it the returned pointer would dangle.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    // A loader has to be closed before its last reference goes, also when the write failed.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

// Buttons: the state image under the label while hot, pressed or focused.
gboolean drawStateImage(GtkWidget* b, cairo_t* cr, gpointer) {
  GtkStateFlags s = gtk_widget_get_state_flags(b);
  // In its normal state a button gets no image. Each exit of this handler returns FALSE, so GTK
  // goes on to its own drawing and the label lands on top of the image.
  if (!(s & (GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE | GTK_STATE_FLAG_FOCUSED))) return FALSE;
  auto* pix = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(b), "lm-state-image"));
  // The image is stretched to the button's current size on each draw. pix is borrowed; its
  // reference is kept in the window's images_.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, gtk_widget_get_allocated_width(b),
                                              gtk_widget_get_allocated_height(b), GDK_INTERP_BILINEAR);
  if (scaled == nullptr) return FALSE;
  gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
  cairo_paint(cr);
  g_object_unref(scaled);
  return FALSE;
}

// Progress strip: background colour, then the foreground image repeated over the done part.
gboolean drawProgress(GtkWidget* d, cairo_t* cr, gpointer data) {
  auto* p = static_cast<UpdateWindow::Progress*>(data);
  int width = gtk_widget_get_allocated_width(d), height = gtk_widget_get_allocated_height(d);
  cairo_set_source_rgba(cr, p->bg[0], p->bg[1], p->bg[2], p->bg[3]);
  cairo_paint(cr);
  // Computed in double because max - min can exceed the int range. With min 0, max 2048 and value
  // 512 part is 0.25, so 100 of 400 pixels are filled; an empty or reversed range counts as
  // nothing done.
  double range = static_cast<double>(p->max) - p->min;
  double part = range > 0 ? (static_cast<double>(p->value) - p->min) / range : 0;
  part = part < 0 ? 0 : part > 1 ? 1 : part;
  if (p->fore != nullptr && part > 0 && height > 0) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(p->fore, gdk_pixbuf_get_width(p->fore), height, GDK_INTERP_BILINEAR);
    if (scaled == nullptr) return FALSE;
    // The clip limits the fill to the done part, while the repeat mode tiles the image, which
    // keeps its own width and is scaled in height alone. The mode belongs to the source pattern,
    // so it has to be set after the source.
    cairo_rectangle(cr, 0, 0, width * part, height);
    cairo_clip(cr);
    gdk_cairo_set_source_pixbuf(cr, scaled, 0, 0);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
    g_object_unref(scaled);
  }
  return FALSE;
}

// Turns skin elements into GTK widgets: layouts become boxes (flowing children) with
// an overlay of fixed positions (floating children); colours, borders and fonts
// become CSS rules on per-widget names.
class SkinBuilder {
 public:
  SkinBuilder(SkinArchive& archive, std::map<std::string, GtkWidget*>& named, std::vector<GdkPixbuf*>& images,
              UpdateWindow::Progress& progress)
      : archive_(archive), named_(named), images_(images), progress_(progress) {}

  // Works in two passes: fonts first, since elements refer to them by id and may stand before them
  // in the skin. The first child that is neither Font nor Default becomes the content and later
  // ones are not built; null means there was none or its tag is not handled.
  GtkWidget* build(const SkinNode& window) {
    for (const SkinNode& child : window.children) {
      if (child.tag == "Font") fonts_[child.getInt("id", -1)] = child;
    }
    for (const SkinNode& child : window.children) {
      if (child.tag != "Font" && child.tag != "Default") return element(child);
    }
    return nullptr;
  }
  std::string css() const { return css_.str(); }

 private:
  // The counter is static, so two builders do not hand out the same name. That matters because the
  // rules are installed for the whole screen, where equal names would share them.
  std::string cssName(GtkWidget* w) {
    std::string name = "lmskin" + std::to_string(++counter_);
    gtk_widget_set_name(w, name.c_str());
    return name;
  }

  // Collects the node's look in one rule and appends it to css_ under a fresh name. Since this
  // renames the widget, a caller that adds further rules must read the name after this call, as
  // the Button branch does.
  void style(GtkWidget* w, const SkinNode& n, const std::string& extraSelector = {}) {
    std::ostringstream rule;
    auto bk = parseColour(n.get("bkcolor"));
    auto bk2 = parseColour(n.get("bkcolor2"));
    // Two colours make a top-to-bottom gradient; bkcolor2 alone has no effect. The plain colour
    // also clears background-image, as an image from the theme would otherwise cover it.
    if (bk && bk2) {
      rule << "background-image: linear-gradient(" << cssColour(*bk) << "," << cssColour(*bk2) << ");";
    } else if (bk) {
      rule << "background-color: " << cssColour(*bk) << "; background-image: none;";
    }
    int border = n.getInt("bordersize");
    if (border > 0) {
      auto bc = parseColour(n.get("bordercolor"));
      rule << "border: " << border << "px solid " << (bc ? cssColour(*bc) : "rgba(0,0,0,0.3)") << ";";
    }
    std::vector<int> round = parseNumbers(n.get("borderround"));
    if (!round.empty() && round[0] > 0) rule << "border-radius: " << round[0] << "px;";
    if (n.attributes.count("font")) {
      auto it = fonts_.find(n.getInt("font"));
      if (it != fonts_.end()) {
        rule << "font-family: \"" << it->second.get("name") << "\", \"Microsoft YaHei\", sans-serif;"
             << "font-size: " << it->second.getInt("size", 14) << "px;"
             << "font-weight: " << (it->second.getBool("bold") ? "bold" : "normal") << ";";
        // The font's colour is written ahead of the node's own textcolor. In CSS the later
        // declaration wins, so the node overrides its font.
        if (auto fc = parseColour(it->second.get("textcolor"))) rule << "color: " << cssColour(*fc) << ";";
      }
    }
    if (auto tc = parseColour(n.get("textcolor"))) rule << "color: " << cssColour(*tc) << ";";
    std::string name = cssName(w);
    css_ << "#" << name << extraSelector << " {" << rule.str() << "}\n";
    // With a sub-selector such as " text" the rule is written twice, for the inner node that
    // paints the text and for the widget around it.
    if (!extraSelector.empty()) css_ << "#" << name << " {" << rule.str() << "}\n";
  }

  void size(GtkWidget* w, const SkinNode& n) {
    // Zero, negative or missing sizes become -1, which tells GTK to use the natural size in that
    // direction.
    gtk_widget_set_size_request(w, n.getInt("width", -1) > 0 ? n.getInt("width") : -1,
                                n.getInt("height", -1) > 0 ? n.getInt("height") : -1);
  }

  void name(GtkWidget* w, const SkinNode& n) {
    std::string id = n.get("name");
    // The map borrows the pointer; a repeated name replaces the earlier widget.
    if (!id.empty()) named_[id] = w;
  }

  GtkWidget* layout(const SkinNode& n, GtkOrientation orientation) {
    // The outer event box carries the layout's name, size and CSS rule, so they apply to the whole
    // area, floating children included.
    GtkWidget* frame = gtk_event_box_new();
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* box = gtk_box_new(orientation, 0);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(frame), overlay);
    gtk_container_add(GTK_CONTAINER(overlay), box);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), fixed);
    // The fixed container lies over the whole box, so clicks on its empty area have to pass
    // through to the flowing children below.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), fixed, TRUE);
    for (const SkinNode& child : n.children) {
      GtkWidget* w = element(child);
      if (w == nullptr) continue;
      if (child.getBool("float")) {
        std::vector<int> pos = parseNumbers(child.get("pos"));
        // pos reads left, top, right, bottom: "140,30,290,70" gives a widget of 150 by 40 at (140,
        // 30), replacing the size element() requested from width and height. Short lists are
        // filled up with zeros so that the indexing holds.
        pos.resize(4, 0);
        gtk_widget_set_size_request(w, pos[2] - pos[0], pos[3] - pos[1]);
        gtk_fixed_put(GTK_FIXED(fixed), w, pos[0], pos[1]);
      } else {
        // What counts is whether the attribute along the layout's direction exists, not its value;
        // a child without it expands and shares the spare room.
        bool sized = orientation == GTK_ORIENTATION_VERTICAL ? child.attributes.count("height")
                                                             : child.attributes.count("width");
        gtk_box_pack_start(GTK_BOX(box), w, sized ? FALSE : TRUE, TRUE, 0);
      }
    }
    style(frame, n);
    size(frame, n);
    name(frame, n);
    return frame;
  }

  // Returns null for a tag it does not know, and layout then skips that child together with its
  // subtree.
  GtkWidget* element(const SkinNode& n) {
    if (n.tag == "VerticalLayout") return layout(n, GTK_ORIENTATION_VERTICAL);
    if (n.tag == "HorizontalLayout") return layout(n, GTK_ORIENTATION_HORIZONTAL);
    if (n.tag == "Control") {
      GtkWidget* w = gtk_event_box_new();
      // Without a visible window the event box paints no background, so it acts as a spacer that
      // shows what lies behind it.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(w), FALSE);
      size(w, n);
      name(w, n);
      return w;
    }
    if (n.tag == "Label") {
      GtkWidget* w = nullptr;
      // With a loadable bkimage the result is an image widget and the text attribute is ignored.
      // images_ takes over the reference loadImage returned.
      if (GdkPixbuf* image = loadImage(archive_, n.get("bkimage"))) {
        images_.push_back(image);
        w = gtk_image_new_from_pixbuf(image);
      } else {
        w = gtk_label_new(n.get("text").c_str());
        gtk_label_set_xalign(GTK_LABEL(w), 0);
        gtk_label_set_ellipsize(GTK_LABEL(w), PANGO_ELLIPSIZE_END);
      }
      style(w, n);
      size(w, n);
      name(w, n);
      return w;
    }
    if (n.tag == "Button") {
      GtkWidget* w = gtk_button_new_with_label(n.get("text").c_str());
      gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
      // The state image is painted under the label; the state's own background is
      // then left out.
      GdkPixbuf* image = loadImage(archive_, n.get("hotimage"));
      if (image != nullptr) {
        images_.push_back(image);
        g_object_set_data(G_OBJECT(w), "lm-state-image", image);
        g_signal_connect(w, "draw", G_CALLBACK(drawStateImage), nullptr);
      }
      style(w, n);
      std::string nm = gtk_widget_get_name(w);
      css_ << "#" << nm << ":disabled { opacity: 0.6; }\n";
      if (image != nullptr) css_ << "#" << nm << ":hover, #" << nm << ":active, #" << nm
                                 << ":focus { background-color: transparent; background-image: none; }\n";
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
      // The label gets a name and rule of its own, so its font and colour do not depend on what
      // the theme sets for labels inside buttons.
      if (label != nullptr) style(label, n);
      // The skin's size holds whatever the fonts' metrics: a long text is cut, not the
      // button widened.
      if (label != nullptr && GTK_IS_LABEL(label)) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      size(w, n);
      name(w, n);
      return w;
    }
    if (n.tag == "Progress") {
      GtkWidget* w = gtk_drawing_area_new();
      // The skin's values hold until the first refresh, which sets min to 0 and takes max and
      // value from the model.
      progress_.min = n.getInt("min");
      progress_.max = n.getInt("max");
      progress_.value = n.getInt("value");
      if (auto bk = parseColour(n.get("bkcolor"))) {
        progress_.bg[0] = bk->r / 255.0;
        progress_.bg[1] = bk->g / 255.0;
        progress_.bg[2] = bk->b / 255.0;
        progress_.bg[3] = bk->a;
      }
      progress_.fore = loadImage(archive_, n.get("foreimage"));
      if (progress_.fore) images_.push_back(progress_.fore);
      // The handler gets the address of the window's own Progress, so changing the strip means
      // writing to that struct and queueing a draw.
      g_signal_connect(w, "draw", G_CALLBACK(drawProgress), &progress_);
      size(w, n);
      name(w, n);
      return w;
    }
    if (n.tag == "RichEdit") {
      GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                     n.getBool("vscrollbar") ? GTK_POLICY_ALWAYS : GTK_POLICY_AUTOMATIC);
      // The skin draws a standing scroll bar; GTK's overlay bar shows only while the
      // pointer moves over it.
      if (n.getBool("vscrollbar")) gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
      GtkWidget* text = gtk_text_view_new();
      std::vector<int> inset = parseNumbers(n.get("inset"));
      std::vector<int> pad = parseNumbers(n.get("textpadding"));
      // inset and textpadding add up per side in the order left, top, right, bottom: inset 8,4
      // with textpadding 2,2,2,2 gives margins of 10, 6, 2 and 2.
      inset.resize(4, 0);
      pad.resize(4, 0);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text), inset[0] + pad[0]);
      gtk_text_view_set_top_margin(GTK_TEXT_VIEW(text), inset[1] + pad[1]);
      gtk_text_view_set_right_margin(GTK_TEXT_VIEW(text), inset[2] + pad[2]);
      gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(text), inset[3] + pad[3]);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), n.getBool("multiline") ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
      gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(text), FALSE);
      gtk_container_add(GTK_CONTAINER(scroller), text);
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
      // refresh picks these tags by name for each note line, so the names "heading" and "body"
      // have to match there.
      gtk_text_buffer_create_tag(buffer, "heading", "family", "微软雅黑,Microsoft YaHei,sans-serif", "size-points",
                                 9.8, "foreground", "#000000", "weight", PANGO_WEIGHT_BOLD, nullptr);
      gtk_text_buffer_create_tag(buffer, "body", "family", "微软雅黑,Microsoft YaHei,sans-serif", "size-points", 9.8,
                                 "foreground", "#000000", nullptr);
      style(text, n, " text");
      size(scroller, n);
      // The text view gets the name while the scroller is returned: the scroller takes the place
      // in the layout, but refresh and notesText need the view to reach its buffer.
      name(text, n);
      return scroller;
    }
    return nullptr;  // elements this window does not use
  }

  // These references point at members of the UpdateWindow being built, so what the builder puts
  // there outlasts it.
  SkinArchive& archive_;
  std::map<std::string, GtkWidget*>& named_;
  std::vector<GdkPixbuf*>& images_;
  UpdateWindow::Progress& progress_;
  std::map<int, SkinNode> fonts_;
  std::ostringstream css_;
  static inline int counter_ = 0;
};

}  // namespace

UpdateWindow::UpdateWindow(UpdateInfo release, std::string localVersion, std::function<void(int32_t)> push)
    : model_(std::move(release), std::move(localVersion), std::move(push)) {}

// The timers go first because their callbacks hold this object, and the window goes before the
// images because its draw handlers use them without a reference of their own. A partly built
// object works too, as the members stay null or 0 until set.
UpdateWindow::~UpdateWindow() {
  if (timer101_) g_source_remove(timer101_);
  if (timer102_) g_source_remove(timer102_);
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  if (css_ != nullptr) {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_));
    g_object_unref(css_);
  }
  for (GdkPixbuf* p : images_) g_object_unref(p);
}

std::unique_ptr<UpdateWindow> UpdateWindow::create(const unsigned char* skin, size_t skinSize, UpdateInfo release,
                                                   std::string localVersion, std::function<void(int32_t)> push) {
  // The constructor is private, so make_unique cannot reach it. When build fails, the destructor
  // releases what had been set up by then.
  std::unique_ptr<UpdateWindow> w(new UpdateWindow(std::move(release), std::move(localVersion), std::move(push)));
  if (!w->build(skin, skinSize)) return nullptr;
  return w;
}

bool UpdateWindow::build(const unsigned char* skin, size_t skinSize) {
  SkinArchive archive(skin, skinSize);
  std::optional<std::string> text = archive.read("ui.xml");
  if (!text) return false;
  std::optional<SkinNode> root = parseSkin(*text);
  if (!root) return false;
  SkinBuilder builder(archive, named_, images_, progress_);
  GtkWidget* content = builder.build(*root);
  if (content == nullptr) return false;
  for (const char* name : kControlNames) {
    if (named_.count(name) == 0) {
      // The content is not in a window yet, so the destructor would not reach it and it is
      // destroyed here.
      gtk_widget_destroy(content);
      return false;
    }
  }
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The window class has to be set before the window is shown. GTK marks this call as deprecated,
  // so the warning is muted around it alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window_, "update", "DUIMainFrame");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window_, " 岚木更新 ");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, FALSE);
  std::vector<int> size = parseNumbers(root->get("size", "430,430"));
  // A size of "500" gives 500 by 430.
  size.resize(2, 430);
  gtk_widget_set_size_request(GTK_WIDGET(window_), size[0], size[1]);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), content);
  if (GdkPixbuf* icon = loadImage(archive, "BtnStyle/BDKV/update.png")) {
    GList* icons = nullptr;
    for (int px : {128, 64, 48, 32, 16}) {
      icons = g_list_append(icons, gdk_pixbuf_scale_simple(icon, px, px, GDK_INTERP_BILINEAR));
    }
    // GTK keeps its own references to the icons, so the list, the scaled copies and the source
    // image are released right afterwards.
    gtk_window_set_icon_list(window_, icons);
    g_list_free_full(icons, g_object_unref);
    g_object_unref(icon);
  }
  css_ = gtk_css_provider_new();
  // This has to follow builder.build, which collects the rules while it creates the widgets. Parse
  // errors are not reported here.
  gtk_css_provider_load_from_data(css_, builder.css().c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css_),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The clicked signal passes the widget while the model knows buttons by name, so onClicked needs
  // this reverse map.
  for (const char* name : {"startbtn", "nextbtn"}) {
    buttonNames_[named_[name]] = name;
    g_signal_connect(named_[name], "clicked", G_CALLBACK(onClicked), this);
  }
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onKey), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(onPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  return true;
}

GtkWidget* UpdateWindow::control(const std::string& name) const {
  auto it = named_.find(name);
  return it == named_.end() ? nullptr : it->second;
}

// Empty for an unknown name and for widgets that carry no label, such as a Label element shown as
// an image.
std::string UpdateWindow::labelText(const std::string& name) const {
  GtkWidget* w = control(name);
  if (w == nullptr) return {};
  if (GTK_IS_BUTTON(w)) return gtk_button_get_label(GTK_BUTTON(w));
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  return {};
}

std::string UpdateWindow::notesText() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(control("updateinfotxt")));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// The model is filled first so that refresh has something to copy. show_all runs before refresh
// because it would make the next button visible again after a type 2 release had hidden it.
void UpdateWindow::initWindow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  model_.initWindow(local);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(control("updateinfotxt")), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(control("updateinfotxt")), FALSE);
  gtk_widget_show_all(GTK_WIDGET(window_));
  refresh();
  gtk_window_present(window_);
}

void UpdateWindow::refresh() {
  gtk_label_set_text(GTK_LABEL(control("updatetimetxt")), model_.timeText().c_str());
  // Without a version text the skin's own label stays.
  if (!model_.versionText().empty()) {
    gtk_label_set_text(GTK_LABEL(control("updateversiontxt")), model_.versionText().c_str());
  }
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(control("updateinfotxt")));
  const auto& notes = model_.notes();
  // Lines already shown are left alone: with 5 shown and one added on failure, just index 5 is
  // inserted. This relies on the model's list growing at its end.
  for (; notesShown_ < notes.size(); ++notesShown_) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    const auto& line = notes[notesShown_];
    gtk_text_buffer_insert_with_tags_by_name(buffer, &end, line.text.c_str(), -1, line.heading ? "heading" : "body",
                                             nullptr);
  }
  progress_.min = 0;
  progress_.max = model_.progressMax();
  progress_.value = model_.progressValue();
  gtk_widget_queue_draw(control("downprogress"));
  GtkWidget* start = control("startbtn");
  GtkWidget* next = control("nextbtn");
  gtk_button_set_label(GTK_BUTTON(start), model_.startButton().text.c_str());
  gtk_widget_set_sensitive(start, model_.startButton().enabled);
  gtk_widget_set_sensitive(next, model_.nextButton().enabled);
  gtk_widget_set_visible(next, model_.nextButton().visible);
  if (model_.startButtonMoved()) {
    // Release type 2 has no "later": the start button stands alone in the middle of its bar.
    GtkWidget* parent = gtk_widget_get_parent(start);
    // The position is absolute, so repeating the move on later refreshes leaves the button in
    // place. It applies when the skin floats the button, since layout puts floating children into
    // a fixed container.
    if (GTK_IS_FIXED(parent)) gtk_fixed_move(GTK_FIXED(parent), start, 140, 30);
  }
  syncTimers();
}

// Starts or stops both timers to match the model. They are created and removed as a pair, so
// testing timer101_ covers both, and a repeated call does not start a second pair.
void UpdateWindow::syncTimers() {
  if (model_.timersRunning() && timer101_ == 0) {
    timer101_ = g_timeout_add(200, onProgressTimer, this);
    timer102_ = g_timeout_add(100, onResultTimer, this);
  } else if (!model_.timersRunning() && timer101_ != 0) {
    g_source_remove(timer101_);
    g_source_remove(timer102_);
    timer101_ = timer102_ = 0;
  }
}

// Copies the transfer's byte count into the strip and repaints that alone; texts and buttons do
// not change on a progress tick, so no full refresh is needed.
gboolean UpdateWindow::onProgressTimer(gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  w->model_.progressTick(downloadedBytes.load());
  w->progress_.value = w->model_.progressValue();
  gtk_widget_queue_draw(w->control("downprogress"));
  return G_SOURCE_CONTINUE;
}

gboolean UpdateWindow::onResultTimer(gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  if (w->model_.resultTick()) {
    if (!w->model_.timersRunning()) {
      // Both sources end here: this one by its return value.
      g_source_remove(w->timer101_);
      // Cleared before refresh, whose syncTimers would otherwise try to remove both again; GLib
      // complains about an id that is already gone.
      w->timer101_ = w->timer102_ = 0;
      w->refresh();
      return G_SOURCE_REMOVE;
    }
    w->refresh();
  }
  return G_SOURCE_CONTINUE;
}

gboolean UpdateWindow::onKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  // 0 stands for keys the window leaves to GTK, such as Tab.
  int key = 0;
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) key = UpdateWindowModel::kKeyReturn;
  if (event->keyval == GDK_KEY_Escape) key = UpdateWindowModel::kKeyEscape;
  if (key != 0) {
    w->model_.keyDown(key);
    w->refresh();
    return TRUE;  // the keys act on the window, not on the focused button as well
  }
  return FALSE;
}

gboolean UpdateWindow::onPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  // GTK reports double and triple clicks as further event types, which are left out here.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w->window_)), &ox, &oy);
  // Root coordinates minus the window's origin, since event->x counts from whichever child window
  // was hit. With the window at (500, 300) a press at (620, 340) gives (120, 40), inside the
  // strip; one at (620, 400) gives y 100 and is passed on.
  int x = static_cast<int>(event->x_root) - ox, y = static_cast<int>(event->y_root) - oy;
  if (x >= 0 && x <= kHeaderWidth && y >= 0 && y <= kHeaderHeight) {
    gtk_window_begin_move_drag(w->window_, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  return FALSE;
}

gboolean UpdateWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  // While an update runs the model refuses and the window stays visible. Returning TRUE in both
  // cases keeps GTK from destroying the widget window_ points to.
  if (w->model_.closeRequest()) gtk_widget_hide(GTK_WIDGET(w->window_));
  return TRUE;  // the window object lives until the process ends
}

void UpdateWindow::onClicked(GtkButton* button, gpointer self) {
  auto* w = static_cast<UpdateWindow*>(self);
  w->model_.click(w->buttonNames_[GTK_WIDGET(button)]);
  w->refresh();
}

namespace {
// toolkit tells whether GTK was initialised; without it no dialog can be shown and the text goes
// to stderr.
[[noreturn]] void skinFailed(bool toolkit) {
  if (toolkit) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            "加载资源文件失败");
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  } else {
    std::fputs("加载资源文件失败\n", stderr);
  }
  // _Exit ends the process without running atexit handlers or static destructors.
  std::_Exit(1);
}
}  // namespace

// The lambda keeps a reference to manager, so manager has to outlive the window, which is not
// deleted. For a type 2 release initWindow already pushes the start command, so pushCommand has to
// work before this function returns.
UpdateWindowPort* openUpdateWindow(UpdateManager& manager, const UpdateInfo& online, const std::string& localVersion) {
  if (!gtk_init_check(nullptr, nullptr)) skinFailed(false);
  size_t size = 0;
  const unsigned char* skin = builtInSkin(size);
  auto window = UpdateWindow::create(skin, size, online, localVersion,
                                     [&manager](int32_t command) { manager.pushCommand(command); });
  if (!window) skinFailed(true);
  window->initWindow();
  stopPoint("window");
  return window.release();  // lives until the process ends
}

}  // namespace lm::update
