/*
 * Supplies the page side of the display tests: a polling loop takes scripts from the test server,
 * and wrappers around cefQuery report each answer or its delay.
 */
#include "vitrine_fixture.h"

namespace lm::test {

// The poll compares the whole "/cmd" text with the last one, so "7#x" runs once however often it
// is fetched, and the same script runs again as "8#x". A command replaced between two polls is
// lost.
const char* const kDisplayScript = R"JS(
  window.HandleMessage = function(t) {
    if (t.indexOf('%7b') === 0) report('dl|' + decodeURIComponent(t)); else report('msg|' + t);
  };
  window.query = function(request, id) {
    cefQuery({request: request, onSuccess: function(r) { report('done|' + id + '|' + r); },
              onFailure: function(c) { report('done|' + id + '|failed'); }});
  };
  window.timed = function(request, id) {
    var start = performance.now();
    var answered = function() { report('timed|' + id + '|' + Math.round(performance.now() - start)); };
    cefQuery({request: request, onSuccess: answered, onFailure: answered});
  };
  var last = '';
  (function poll() {
    var x = new XMLHttpRequest();
    x.open('GET', '/cmd?' + Date.now(), false);
    x.send();
    var c = x.responseText;
    if (c && c !== last) {
      last = c;
      var id = c.substring(0, c.indexOf('#'));
      try { eval(c.substring(c.indexOf('#') + 1)); } catch (e) { report('error|' + id + '|' + e); }
    }
    setTimeout(poll, 30);
  })();
  report('ready');
)JS";

}  // namespace lm::test
