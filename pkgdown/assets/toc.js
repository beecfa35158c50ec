// The "On this page" list of the documentation site: the Toc.init() that
// pkgdown's own script calls, written here so that the site needs no
// network. It lists the headings of the page's main part (two levels: the
// first heading's level and the one below it), skipping those marked
// data-toc-skip, as links whose classes Bootstrap's scrollspy highlights.
window.Toc = {
  init: function (options) {
    var $nav = options.$nav;
    var headings = options.$scope.filter(function () {
      return !this.hasAttribute("data-toc-skip");
    }).get();
    if (!$nav.length || !headings.length) return;
    var top = Number(headings[0].tagName.substring(1));
    var used = {};
    function anchor(heading) {
      if (heading.id) return heading.id;
      var section = heading.closest("div.section, section");
      if (section && section.id && section.querySelector("h1, h2, h3, h4, h5, h6") === heading) {
        return section.id;
      }
      var base = heading.textContent.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")
        .replace(/^-|-$/g, "") || "section";
      var id = base;
      for (var i = 1; document.getElementById(id) || used[id]; i++) id = base + "-" + i;
      heading.id = id;
      return id;
    }
    function item(heading) {
      var id = anchor(heading);
      used[id] = true;
      var link = document.createElement("a");
      link.className = "nav-link";
      link.href = "#" + id;
      link.textContent = heading.getAttribute("data-toc-text") || heading.textContent.trim();
      var li = document.createElement("li");
      li.appendChild(link);
      return li;
    }
    var list = document.createElement("ul");
    list.className = "nav navbar-nav";
    var last = null;
    headings.forEach(function (heading) {
      var level = Number(heading.tagName.substring(1));
      if (level <= top) {
        last = item(heading);
        list.appendChild(last);
      } else if (level === top + 1 && last) {
        var sub = last.querySelector("ul");
        if (!sub) {
          sub = document.createElement("ul");
          sub.className = "nav navbar-nav";
          last.appendChild(sub);
        }
        sub.appendChild(item(heading));
      }
    });
    $nav.attr("data-toggle", "toc");
    $nav.append(list);
  }
};
