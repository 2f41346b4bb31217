// The navigation tree of the configuration pages. The page's script builds it
// with gFld (a folder), gLnk (a document link), insFld and insDoc, then calls
// initializeDocument, which draws it where the script stands.
var foldersTree;

function gFld(label, url) { return {label: label, url: url, children: []}; }
// Links open in the page frame ("mid"); a target other than 0 opens a new window.
function gLnk(target, label, url) { return {label: label, url: url, target: target == 0 ? "mid" : "_blank"}; }
function insFld(parent, folder) { parent.children.push(folder); return folder; }
function insDoc(parent, doc) { parent.children.push(doc); return doc; }

function drawTreeNode(node, into) {
  if (!node.children) {
    var a = document.createElement("a");
    a.href = "/" + node.url;
    a.target = node.target;
    a.textContent = node.label;
    into.appendChild(a);
    return;
  }
  var folder = document.createElement("details");
  folder.open = true;
  var summary = document.createElement("summary");
  summary.textContent = node.label;
  folder.appendChild(summary);
  node.children.forEach(function (child) { drawTreeNode(child, folder); });
  into.appendChild(folder);
}

function initializeDocument() {
  var nav = document.createElement("nav");
  nav.id = "tree";
  foldersTree.children.forEach(function (child) { drawTreeNode(child, nav); });
  var here = document.currentScript;
  if (here && here.parentNode) here.parentNode.insertBefore(nav, here);
  else document.body.appendChild(nav);
}
