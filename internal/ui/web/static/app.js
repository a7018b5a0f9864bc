// Follows the live log: keeps the element "log" scrolled to its end while the
// box "follow" is ticked, unticks it when the reader scrolls up, and keeps at
// most 2000 lines on the page.
(function () {
  "use strict";
  var maxLines = 2000;
  var scrolling = false;

  function follow() {
    var box = document.getElementById("follow");
    var log = document.getElementById("log");
    if (!box || !log || !box.checked) return;
    scrolling = true;
    log.scrollTop = log.scrollHeight;
    scrolling = false;
  }

  function trim() {
    var log = document.getElementById("log");
    if (!log) return;
    while (log.children.length > maxLines) log.removeChild(log.firstElementChild);
  }

  document.addEventListener("scroll", function (ev) {
    if (scrolling) return;
    var log = document.getElementById("log");
    var box = document.getElementById("follow");
    if (!log || !box || ev.target !== log) return;
    if (log.scrollHeight - log.scrollTop - log.clientHeight > 4) box.checked = false;
  }, true);

  document.addEventListener("htmx:afterSwap", function () { trim(); follow(); });
  document.addEventListener("DOMContentLoaded", follow);
  document.addEventListener("change", function (ev) {
    if (ev.target && ev.target.id === "follow") follow();
  });
})();
