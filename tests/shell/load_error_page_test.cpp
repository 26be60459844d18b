/*
 * Checks the HTML shown for failed loads and crash loops, and the rules that turn WebKit and GLib
 * errors into numeric codes. Both page builders must escape the address, since it goes into
 * markup. The mapped code then decides, together with the address, whether a failure is ignored.
 */
#include "shell/load_error_page.h"

#include <gtest/gtest.h>

using lm::shell::LoadError;

TEST(LoadErrorPage, ExactText) {
  EXPECT_EQ(lm::shell::loadErrorHtml("http://a/", LoadError{-105, "ERR_NAME_NOT_RESOLVED"}),
            "<html><body bgcolor=\"white\"><h2>Failed to load URL http://a/ with error ERR_NAME_NOT_RESOLVED "
            "(-105).</h2></body></html>");
}

// An address that holds markup shows as text on both pages.
TEST(LoadErrorPage, AddressShowsAsText) {
  const std::string address = "lmx:<img src=x onerror=\"alert('a&b')\">";
  const std::string escaped = "lmx:&lt;img src=x onerror=&quot;alert(&#39;a&amp;b&#39;)&quot;&gt;";
  for (const std::string& html : {lm::shell::loadErrorHtml(address, LoadError{-302, "ERR_UNKNOWN_URL_SCHEME"}),
                                  lm::shell::crashLoopHtml(address)}) {
    EXPECT_NE(html.find(escaped), std::string::npos) << html;
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
  }
}

TEST(LoadErrorPage, MappingAndIgnoreRules) {
  struct Case {
    std::string domain;
    int code;
    int expected;
  } cases[] = {
      {"WebKitNetworkError", 302, -3},  {"WebKitNetworkError", 301, -302}, {"WebKitPolicyError", 102, -3},
      {"g-resolver-error-quark", 1, -105}, {"g-io-error-quark", 39, -102}, {"g-io-error-quark", 24, -7},
      {"WebKitNetworkError", 399, -2},  {"other", 5, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(lm::shell::mapLoadError(c.domain, c.code, "").code, c.expected) << c.domain;

  EXPECT_TRUE(lm::shell::ignoreLoadError({-3, "ERR_ABORTED"}, "http://x/"));
  // An unknown scheme is ignored for an address like spotify: but not for http, and a name error
  // is reported whatever the scheme.
  EXPECT_TRUE(lm::shell::ignoreLoadError({-302, "ERR_UNKNOWN_URL_SCHEME"}, "spotify:track:1"));
  EXPECT_FALSE(lm::shell::ignoreLoadError({-302, "ERR_UNKNOWN_URL_SCHEME"}, "http://x/"));
  EXPECT_FALSE(lm::shell::ignoreLoadError({-105, "ERR_NAME_NOT_RESOLVED"}, "spotify:x"));
}
