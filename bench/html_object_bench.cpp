// Analysis and regeneration speed of the page object on pages of mixed markup (text, links of
// every kind, comments, forms, attributes with and without quotes) at 2, 20 and 200 MB of page
// text. Figures are MB/s of page characters; growth between the sizes should be linear.
//
// Beside them, the shapes that used to take quadratic time: a page of 20,000 (and 200,000)
// distinct links analysed and rewritten to local copies (its milliseconds against a target of
// 1 s for 20,000), and one tag with 50,000 (and 500,000) attributes (target 0.5 s for 50,000).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "html/HTMLObjectUnit.h"

using kal::THTMLObject;
using kal::fw::String;

namespace {

// One block of typical page markup, about 1.3 KB, repeated to the wanted size.
const char16_t kBlock[] =
    u"<div class=\"article\"><h2>Section heading</h2>\r\n"
    u"<p>Some running text with <a href=\"page.htm#part\">a link</a>, another "
    u"<A HREF=search.cgi?q=a+b&amp;lang=cs>search</A> and an image "
    u"<img src='pics/photo.jpg' width=120 height=80 alt=\"A photo\"> in the middle of words.</p>\r\n"
    u"<!-- a comment with <a href=hidden.htm>markup</a> inside -->\r\n"
    u"<table border=0 cellpadding=2><tr><td>cell</td><td>another cell of text</td></tr></table>\r\n"
    u"<script src=\"js/app.js\"></script><script>var x = 1 + 2;</script>\r\n"
    u"<link rel=stylesheet href=\"css/site.css?v=2\">\r\n"
    u"<form action=post.cgi><input type=text name=Email value=\"you@example.test\">"
    u"<input type=submit value=Send></form>\r\n"
    u"<applet code=\"Clock.class\" codebase=\"classes/\" width=100 height=50></applet>\r\n"
    u"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
    u"incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
    u"exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.<br/>\r\n"
    u"<a href='http://example.test/a%20b/index.htm?x=1#frag'>elsewhere</a><br />\r\n"
    u"</div>\r\n";

// Objects whose freeing is left out of the timing; see BM_Analysis.
std::vector<THTMLObject*>& Kept() {
  static std::vector<THTMLObject*> objects;
  return objects;
}

// Drops the pages and prototypes of kept objects (the bulk of their memory) without freeing
// their link tables, so that large runs do not pile up gigabytes.
void Release() {
  for (THTMLObject* object : Kept()) object->SetHTMLPrototype(u"");
}

String MakePage(size_t megabytes) {
  const size_t target = megabytes * 1000 * 1000;
  const std::u16string_view block(kBlock);
  String page;
  page.reserve(target + block.size() + 64);
  page += u"<html><head><title>Benchmark page</title></head><body background=bg.gif>\r\n";
  while (page.size() < target) page += block;
  page += u"</body></html>\r\n";
  return page;
}

void BM_Analysis(benchmark::State& state) {
  const String page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto* object = new THTMLObject;
    object->SetHTML(page);
    benchmark::DoNotOptimize(object->Links()->Count());
    // Freeing is measured on its own (BM_Teardown); analysed objects are left to the end of the
    // process here so that the figure is the analysis alone.
    state.PauseTiming();
    Kept().push_back(object);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["MB"] = static_cast<double>(page.size()) / 1e6;
  Release();
}

void BM_Teardown(benchmark::State& state) {
  const String page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto* object = new THTMLObject;
    object->SetHTML(page);
    state.counters["links"] = object->Links()->Count();
    state.ResumeTiming();
    delete object;
  }
}

void BM_Regeneration(benchmark::State& state) {
  const String page = MakePage(static_cast<size_t>(state.range(0)));
  // Kept to the end of the process for the reason given in BM_Analysis.
  THTMLObject& object = *Kept().emplace_back(new THTMLObject);
  object.SetHTML(page);
  object.SetLinkConversion(static_cast<kal::TLinkConversion>(state.range(1)));
  object.SetBaseURL(u"http://127.0.0.1/site/dir/index.htm");
  object.SetLocalURL(u"/tmp/site/index.htm");
  for (auto _ : state) {
    const String html = object.HTML();
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["links"] = object.Links()->Count();
  Release();
}

// A page of `links` distinct images (each with an srcset of two more), a style block and text
// between them: analysed, every link pointed at a local copy, rewritten offline.
void BM_ManyLinks(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  String page = u"<html><head><style>body{background:url(bg.png)}</style></head><body>\r\n";
  for (int i = 0; i < links; ++i) {
    const String n = kal::fw::IntToStr(i);
    page += u"<p>Picture " + n + u": <img src=\"img/p" + n + u".png\" srcset=\"img/p" + n + u"-2x.png 2x\"></p>\r\n";
  }
  page += u"</body></html>\r\n";
  for (auto _ : state) {
    THTMLObject object;
    object.SetHTML(page);
    object.SetBaseURL(u"http://127.0.0.1/site/index.htm");
    object.SetLocalURL(u"/tmp/site/index.htm");
    kal::THTMLLinks* table = object.Links();
    for (int i = 0; i < table->Count(); ++i) {
      table->Link(i)->SetLocal(true);
      table->Link(i)->SetLocalFile(u"/tmp/site/img/" + kal::fw::IntToStr(i) + u".png");
    }
    const String html = object.HTML();
    benchmark::DoNotOptimize(html.data());
    state.counters["links"] = table->Count();
  }
}

// One tag with `attributes` attributes, every tenth one repeating an earlier name.
void BM_ManyAttributes(benchmark::State& state) {
  const int attributes = static_cast<int>(state.range(0));
  String page = u"<img";
  for (int i = 0; i < attributes; ++i) {
    page += u" data-a" + kal::fw::IntToStr(i % 10 == 9 ? i / 2 : i) + u"=\"v" + kal::fw::IntToStr(i) + u"\"";
  }
  page += u" src=x.png>";
  for (auto _ : state) {
    THTMLObject object;
    object.SetHTML(page);
    benchmark::DoNotOptimize(object.Links()->Count());
  }
}

}  // namespace

// Bytes here are page characters: one per byte of the saved page.
BENCHMARK(BM_Analysis)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Teardown)->Arg(2)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Regeneration)
    ->Args({2, kal::lcNone})->Args({20, kal::lcNone})->Args({200, kal::lcNone})
    ->Args({20, kal::lcOnline})->Args({20, kal::lcOffline})
    ->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK(BM_ManyLinks)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyAttributes)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
