// Every answer of the ContentDirectory is well-formed XML that declares
// each prefix it uses, whatever namespaces, prefixes and attributes
// clients sent in CreateObject and UpdateObject, and the scanner's marks
// reach no answer: DIDL-Lite drawn from a seed, each answer (the SOAP
// envelope and its Result) read by libxml2, not by the server's reader.
// TARVO_TEST_DIDL_SEED sets the seed, TARVO_TEST_DIDL_CASES the count.
#include <vennard/didl.h>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <tarvo_util/soap.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cds_test.h"
#include "server_test.h"

namespace {

using namespace cds_test;

const std::string kDidl = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
const std::string kUpnp = "urn:schemas-upnp-org:metadata-1-0/upnp/";
const std::string kDc = "http://purl.org/dc/elements/1.1/";
const std::string kDlna = "urn:schemas-dlna-org:metadata-1-0/";
const std::string kTarvo = AVCP_DIDL_NS_TARVO_URI;
const std::string kArib = "urn:schemas-arib-or-jp:elements-1-0/";
const std::string kScan = DIDL_NS_TARVOSCAN_URI;
const std::string kOther = "urn:example:other/";

// --- the independent reader ---

void error_keep(void *user, xmlErrorPtr e)
{
  *static_cast<std::string *>(user) += e && e->message ? e->message : "error\n";
}

// What is wrong with an element and those below it: a prefixed name
// bound to no namespace, or a name of the scanner's namespace (which the
// content database file, and only it, puts on objects: depth 1).
std::string names_check(const xmlNode *n, bool file, int depth = 0)
{
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    std::string el = reinterpret_cast<const char *>(n->name);
    if (!n->ns && el.find(':') != std::string::npos) return "unbound prefix on element " + el;
    if (n->ns && kScan == reinterpret_cast<const char *>(n->ns->href)) return "scanner's element " + el;
    for (const xmlAttr *a = n->properties; a; a = a->next) {
      std::string at = reinterpret_cast<const char *>(a->name);
      if (!a->ns && at.find(':') != std::string::npos) return "unbound prefix on attribute " + at + " of " + el;
      if (a->ns && kScan == reinterpret_cast<const char *>(a->ns->href) && !(file && depth == 1))
        return "scanner's attribute " + at + " on " + el;
    }
    if (std::string e = names_check(n->children, file, depth + 1); !e.empty()) return e;
  }
  return {};
}

// "" when libxml2 reads the text as well-formed XML with namespaces;
// else what it found.  *doc (when asked for) receives the document.
// file: the text is the content database file.
std::string xml_read(const std::string &text, xmlDocPtr *doc = nullptr, bool file = false)
{
  std::string errors;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return "no parser";
  xmlSetStructuredErrorFunc(&errors, error_keep);
  xmlDocPtr d = xmlCtxtReadMemory(ctxt, text.data(), int(text.size()), nullptr, "UTF-8", XML_PARSE_NONET);
  bool ok = d && ctxt->wellFormed && ctxt->nsWellFormed;
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  xmlFreeParserCtxt(ctxt);
  if (ok) errors = names_check(xmlDocGetRootElement(d), file);
  else if (errors.empty()) errors = "not well-formed";
  if (doc && errors.empty()) *doc = d;
  else xmlFreeDoc(d);
  return errors;
}

const xmlNode *find_element(const xmlNode *n, const char *local)
{
  for (; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && !xmlStrcmp(n->name, BAD_CAST local)) return n;
    if (const xmlNode *f = find_element(n->children, local)) return f;
  }
  return nullptr;
}

// "" when an answer (a refusal included) is readable: its envelope, as
// the device stack sends it, and the DIDL-Lite of its Result.
std::string answer_check(const answer &a)
{
  if (a.code) return {};
  std::string envelope = std::string(soap_xml_begin()) + a.text + soap_xml_end();
  xmlDocPtr doc = nullptr;
  if (std::string e = xml_read(envelope, &doc); !e.empty()) return "envelope: " + e + "\n" + envelope;
  const xmlNode *result = find_element(xmlDocGetRootElement(doc), "Result");
  xmlChar *content = result ? xmlNodeGetContent(result) : nullptr;
  std::string didl = content ? reinterpret_cast<const char *>(content) : "";
  xmlFree(content);
  xmlFreeDoc(doc);
  if (!result) return {};
  if (std::string e = xml_read(didl); !e.empty()) return "Result: " + e + "\n" + didl;
  return {};
}

args search_args(const std::string &criteria, const std::string &sort)
{
  return {{"ContainerID", "0"}, {"SearchCriteria", criteria}, {"Filter", "*"},
          {"StartingIndex", "0"}, {"RequestedCount", "0"},      {"SortCriteria", sort}};
}

// The answers a client may get about an object and its container, for
// both requesters; "" when every one is readable.
std::string around_check(server_rec *s, const std::string &id, const std::string &parent)
{
  for (bool remote : {false, true}) {
    const char *who = remote ? "remote " : "local ";
    if (std::string e = answer_check(act(s, "Browse", browse_args(id, "BrowseMetadata", 0, 0), remote)); !e.empty())
      return who + ("metadata of " + id + ": ") + e;
    if (std::string e = answer_check(browse(s, parent, 0, 0, "+dc:title", remote)); !e.empty())
      return who + ("children of " + parent + ": ") + e;
  }
  return {};
}

std::string search_check(server_rec *s)
{
  for (bool remote : {false, true})
    for (auto [criteria, sort] : {std::pair<const char *, const char *>{"*", ""},
                                  {"dc:title contains \"a\" or upnp:genre exists true", "-upnp:artist,+dc:title"}})
      if (std::string e = answer_check(act(s, "Search", search_args(criteria, sort), remote)); !e.empty())
        return std::string(remote ? "remote " : "local ") + "search " + criteria + ": " + e;
  return {};
}

// --- DIDL-Lite drawn from a seed ---

struct name {
  const std::string *ns;  // nullptr: no namespace
  const char *local;
};

// Element names: mostly what the model keeps, now and then one it does
// not, or one of another namespace.
const name kProperties[] = {{&kUpnp, "artist"}, {&kUpnp, "album"},   {&kUpnp, "genre"},
                            {&kDc, "creator"},  {&kDc, "date"},      {&kDc, "description"},
                            {&kUpnp, "originalTrackNumber"}, {&kUpnp, "albumArtURI"}, {&kDidl, "res"},
                            {&kArib, "objectType"}, {&kUpnp, "bogus"}, {&kOther, "thing"}, {&kScan, "folder"}};
// Attributes of properties and objects: the scanner's, those of a
// namespace the server does not keep, the server's own, and plain ones.
const name kAttributes[] = {{&kScan, "folder"},  {&kScan, "marked"},  {&kScan, "other"},
                            {&kOther, "folder"}, {&kTarvo, "private"}, {&kTarvo, "containerUpdateID"},
                            {&kTarvo, "children"}, {&kDlna, "profileID"}, {nullptr, "xml:lang"},
                            {nullptr, "foo"},    {nullptr, "protocolInfo"}};
const char *const kTexts[] = {"a", "Abc", "x &amp; y", "&lt;b&gt;", "&quot;q&quot; 'q'", "caf\xc3\xa9", "/etc", "1"};
const char *const kPrefixes[] = {"p", "q1", "s", "tarvoscan", "dc", "upnp", "tarvo", "ns0"};

// The usual prefix of a namespace.
std::string usual(const std::string &ns)
{
  if (ns == kUpnp) return "upnp";
  if (ns == kDc) return "dc";
  if (ns == kDlna) return "dlna";
  if (ns == kTarvo) return "tarvo";
  if (ns == kArib) return "arib";
  if (ns == kScan) return "tarvoscan";
  return "x";
}

struct writer {
  std::mt19937_64 &g;
  // The bindings in force, outermost first; the first is the root's,
  // which a piece of UpdateObject may not add to.
  std::vector<std::map<std::string, std::string>> scopes;
  bool root_open = true;
  int fresh = 0;

  bool coin(int in) { return g() % uint64_t(in) == 0; }
  template <class T, size_t N> const T &pick(const T (&a)[N]) { return a[g() % N]; }

  const std::string *bound(const std::string &prefix) const
  {
    for (size_t i = scopes.size(); i-- > 0;)
      if (auto f = scopes[i].find(prefix); f != scopes[i].end()) return &f->second;
    return nullptr;
  }

  // The prefixed name of a name, bound on the root or on the element
  // being written (its declarations into decl).
  std::string qualified(const name &n, bool attribute, std::string *decl)
  {
    // DIDL-Lite's elements mostly in the root's default namespace.
    if (!n.ns || (*n.ns == kDidl && (attribute || !coin(4)))) return n.local;
    std::string prefix = coin(2) ? usual(*n.ns) : pick(kPrefixes);
    const std::string *b = bound(prefix);
    if (b && *b == *n.ns) return prefix + ":" + n.local;
    if (b && scopes.back().count(prefix)) prefix = "n" + std::to_string(fresh++);
    if (!bound(prefix) && root_open && coin(2)) scopes.front()[prefix] = *n.ns;
    else {
      scopes.back()[prefix] = *n.ns;
      *decl += " xmlns:" + prefix + "=\"" + *n.ns + "\"";
    }
    return prefix + ":" + n.local;
  }

  std::string attributes(int count, std::string *decl)
  {
    std::string out;
    std::map<std::string, bool> used;
    for (int i = 0; i < count; i++) {
      const name &n = pick(kAttributes);
      std::string q = qualified(n, true, decl);
      if (used[q] || (n.ns && used[std::string(n.ns->c_str()) + n.local])) continue;
      used[q] = true;
      if (n.ns) used[std::string(n.ns->c_str()) + n.local] = true;
      out += " " + q + "=\"" + pick(kTexts) + "\"";
    }
    return out;
  }

  // A property element; its declarations are its own.
  std::string property(const name &n, const std::string &text, bool plain)
  {
    scopes.emplace_back();
    std::string decl, q = qualified(n, false, &decl);
    std::string attrs = plain ? "" : attributes(int(g() % 3), &decl);
    if (n.ns == &kDidl && !std::string(n.local).compare("res") && attrs.find(" protocolInfo=") == std::string::npos)
      attrs += " protocolInfo=\"http-get:*:audio/mpeg:*\"";
    scopes.pop_back();
    return "<" + q + decl + attrs + ">" + text + "</" + q + ">";
  }

  std::string property_any() { return property(pick(kProperties), pick(kTexts), coin(2)); }

  // A whole CreateObject text under parent.
  std::string object(const std::string &parent, bool container, const std::string &title)
  {
    scopes.assign(1, {});
    root_open = true;
    scopes.emplace_back();
    std::string decl;
    std::string el = qualified({&kDidl, container ? "container" : "item"}, false, &decl);
    std::string attrs = " id=\"\" parentID=\"" + parent + "\" restricted=\"0\"";
    if (coin(8)) attrs += attributes(1, &decl);
    std::string body = property({&kDc, "title"}, title, coin(3) == false) +
                       property({&kUpnp, "class"}, container ? "object.container" : "object.item.audioItem", true);
    for (int i = int(g() % 4); i > 0; i--) body += property_any();
    std::string root = "<DIDL-Lite xmlns=\"" + kDidl + "\"";
    for (const auto &[p, u] : scopes.front()) root += " xmlns:" + p + "=\"" + u + "\"";
    return root + ">\n<" + el + decl + attrs + ">" + body + "</" + el + ">\n</DIDL-Lite>";
  }

  // A piece of UpdateObject's tag-value list: the server's wrapper binds
  // the usual prefixes.  No commas: they part the pieces.
  std::string piece()
  {
    scopes.assign(1, {{"upnp", kUpnp}, {"dc", kDc}, {"dlna", kDlna}, {"tarvo", kTarvo}, {"arib", kArib}});
    root_open = false;
    const name &n = pick(kProperties);
    std::string text = pick(kTexts);
    return property(n, text, coin(3));
  }
};

struct made {
  std::string id, parent;
  bool container;
};

// One run: CreateObject and UpdateObject of drawn texts, every answer
// about what changed read after each, searches now and then and after a
// restart; "" when all were readable.
std::string cases_run(uint64_t seed, int cases, std::string *last)
{
  server_test::server srv;
  if (!srv.start()) return "the server did not start";
  server_rec *s = &srv.s;
  std::mt19937_64 g(seed);
  writer w{g, {}, true, 0};
  std::vector<made> objects;
  for (int i = 0; i < cases; i++) {
    made m{"", "Container:UserFiles", g() % 4 == 0};
    std::vector<size_t> boxes;
    for (size_t k = 0; k < objects.size(); k++)
      if (objects[k].container) boxes.push_back(k);
    if (!boxes.empty() && g() % 2) m.parent = objects[boxes[g() % boxes.size()]].id;
    if (objects.empty() || g() % 3) {
      *last = w.object(m.parent, m.container, "T" + std::to_string(i) + (i % 2 ? "a" : ""));
      answer a = act(s, "CreateObject", {{"ContainerID", m.parent}, {"Elements", *last}});
      if (std::string e = answer_check(a); !e.empty()) return "CreateObject: " + e;
      if (a.code) continue;
      m.id = a.out("ObjectID");
      objects.push_back(m);
    } else {
      m = objects[g() % objects.size()];
      *last = w.piece();
      act(s, "UpdateObject", {{"ObjectID", m.id}, {"CurrentTagValue", ""}, {"NewTagValue", *last}});
    }
    if (std::string e = around_check(s, m.id, m.parent); !e.empty()) return e;
    if (i % 25 == 24)
      if (std::string e = search_check(s); !e.empty()) return e;
  }
  last->clear();
  if (!content_db_save(s)) return "not saved";
  if (std::string e = xml_read(srv.data.get("data.xml"), nullptr, true); !e.empty()) return "data.xml: " + e;
  srv.stop();
  if (!srv.start()) return "the server did not start again";
  for (const made &m : objects)
    if (std::string e = around_check(s, m.id, m.parent); !e.empty()) return "after a restart: " + e;
  return search_check(s);
}

// The client's attribute of the scanner's namespace on dc:title, its
// prefix declared on the root as the scanner's own or under another
// name on the element, and a private attribute on a property that a
// remote requester's answer does not declare.
TEST(DidlAnswers, ForeignAndPrivateAttributesOfAClientsObjectLeaveEveryAnswerReadable)
{
  server_test::server srv;
  ASSERT_TRUE(srv.start());
  server_rec *s = &srv.s;
  const std::string p = "Container:UserFiles";
  auto object = [&](const std::string &root_decl, const std::string &title) {
    return "<DIDL-Lite xmlns=\"" + kDidl + "\" xmlns:dc=\"" + kDc + "\" xmlns:upnp=\"" + kUpnp + "\"" + root_decl +
           "><item id=\"\" parentID=\"" + p + "\" restricted=\"0\">" + title +
           "<upnp:class>object.item</upnp:class></item></DIDL-Lite>";
  };
  const std::string texts[] = {
      object(" xmlns:tarvoscan=\"" + kScan + "\"", "<dc:title tarvoscan:folder=\"/etc\">A</dc:title>"),
      object("", "<dc:title xmlns:s=\"" + kScan + "\" s:folder=\"/etc\" s:marked=\"1\">B</dc:title>"),
      object(" xmlns:tarvo=\"" + kTarvo + "\"", "<dc:title tarvo:private=\"1\" tarvo:children=\"1\">C</dc:title>"),
      // The container's own mark, which would make the walk take it for
      // the folder's.
      "<DIDL-Lite xmlns=\"" + kDidl + "\" xmlns:dc=\"" + kDc + "\" xmlns:upnp=\"" + kUpnp + "\" xmlns:m=\"" + kScan +
          "\"><container id=\"\" parentID=\"" + p + "\" restricted=\"0\" m:folder=\"/etc\"><dc:title>D</dc:title>"
          "<upnp:class>object.container</upnp:class></container></DIDL-Lite>",
  };
  std::string first;
  for (const std::string &t : texts) {
    answer a = act(s, "CreateObject", {{"ContainerID", p}, {"Elements", t}});
    EXPECT_EQ(answer_check(a), "") << t;
    if (a.code) continue;
    if (first.empty()) first = a.out("ObjectID");
    EXPECT_EQ(around_check(s, a.out("ObjectID"), p), "") << t;
  }
  ASSERT_FALSE(first.empty());
  const std::string piece = "<upnp:genre xmlns:z=\"" + kScan + "\" z:folder=\"/etc\">G</upnp:genre>";
  act(s, "UpdateObject", {{"ObjectID", first}, {"CurrentTagValue", ""}, {"NewTagValue", piece}});
  EXPECT_EQ(around_check(s, first, p), "");
  ASSERT_TRUE(content_db_save(s));
  EXPECT_EQ(srv.data.get("data.xml").find("=\"/etc\""), std::string::npos) << "a forged mark was kept";
}

// A data.xml whose client item carries the scanner's attribute on a
// property (kept by a build that took it) loads, answers readably, and
// is written back without it.
TEST(DidlAnswers, AnOldFileWithTheScannersAttributeOnAPropertyIsMended)
{
  server_test::server srv;
  ASSERT_TRUE(srv.start());
  std::string id = item(&srv.s, "Container:UserFiles", "Old", "object.item");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(content_db_save(&srv.s));
  srv.stop();
  std::string text = srv.data.get("data.xml");
  size_t at = text.find("<dc:title>Old");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + 9, " tarvoscan:folder=\"/etc\"");
  ASSERT_NE(text.find("xmlns:tarvoscan="), std::string::npos) << "the file binds the prefix it is given";
  srv.data.put("data.xml", text);
  ASSERT_TRUE(srv.start());
  EXPECT_EQ(around_check(&srv.s, id, "Container:UserFiles"), "");
  ASSERT_TRUE(content_db_save(&srv.s));
  std::string saved = srv.data.get("data.xml");
  EXPECT_EQ(xml_read(saved, nullptr, true), "");
  EXPECT_EQ(saved.find("=\"/etc\""), std::string::npos);
}

TEST(DidlAnswers, DrawnObjectsAndUpdatesLeaveEveryAnswerReadable)
{
  uint64_t seed = 66;
  int cases = 200;
  if (const char *v = std::getenv("TARVO_TEST_DIDL_SEED")) seed = std::strtoull(v, nullptr, 10);
  if (const char *v = std::getenv("TARVO_TEST_DIDL_CASES")) cases = std::atoi(v);
  std::string last;
  std::string e = cases_run(seed, cases, &last);
  EXPECT_EQ(e, "") << "seed " << seed << " (TARVO_TEST_DIDL_SEED), " << cases
                   << " cases (TARVO_TEST_DIDL_CASES); the last text sent:\n" << last;
}

}  // namespace
