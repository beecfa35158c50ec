// What the documentation site needs beyond pkgdown's own script to work
// without a network, also opened from the disk (file://):
//
// - Search. pkgdown's script fetches search.json when the search box gets
//   the focus, which a browser refuses for a page opened from the disk. The
//   site build writes the same index as a script, search-index.js, which is
//   loaded instead; and every path in it is made relative to the page (the
//   index of a site without a URL holds paths from the root of the server,
//   "/reference/...", which lead nowhere from the disk or from a site that
//   is not at the root of its server).
// - Maths. The help pages hold LaTeX between \( \) and $$ $$, set here by
//   KaTeX (copied into the site from Debian's libjs-katex).
(function () {
  var fetchFromNetwork = window.fetch ? window.fetch.bind(window) : null;
  function loadIndex(root) {
    return new Promise(function (resolve, reject) {
      if (window.valtornSearchIndex) return resolve(window.valtornSearchIndex);
      var script = document.createElement("script");
      script.src = root + "search-index.js";
      script.onload = function () { resolve(window.valtornSearchIndex); };
      script.onerror = reject;
      document.head.appendChild(script);
    });
  }
  window.fetch = function (resource, init) {
    var url = typeof resource === "string" ? resource : "";
    var match = url.match(/^(.*)search\.json$/);
    if (!match) return fetchFromNetwork(resource, init);
    var root = match[1];
    return loadIndex(root).then(function (index) {
      var entries = index.map(function (entry) {
        var copy = Object.assign({}, entry);
        if (typeof copy.path === "string" && !/^([a-z]+:)?\/\//i.test(copy.path)) {
          copy.path = root + copy.path.replace(/^\//, "");
        }
        return copy;
      });
      return new Response(JSON.stringify(entries), {
        headers: { "Content-Type": "application/json" }
      });
    });
  };

  document.addEventListener("DOMContentLoaded", function () {
    if (!window.renderMathInElement) return;
    window.renderMathInElement(document.body, {
      delimiters: [
        { left: "$$", right: "$$", display: true },
        { left: "\\[", right: "\\]", display: true },
        { left: "\\(", right: "\\)", display: false }
      ],
      ignoredTags: ["script", "noscript", "style", "textarea", "pre", "code", "option"],
      throwOnError: false,
      // The colour of what KaTeX cannot set; the site command counts it
      // (bash dev/valtorn.sh site), so keep the two the same.
      errorColor: "#cc0000"
    });
  });
})();
