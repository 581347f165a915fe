// Tokenizer throughput on generated pages of mixed markup of 2, 20 and 200 MB (one character of
// page text counted as one byte, as the page arrives over the wire), read from memory, and for
// comparison the one-unit-per-read stream form on the smallest page. Figures are in the
// "bytes_per_second" column, taken over the benchmark thread's CPU time so that other work on a
// shared machine does not skew them; growth is linear when the three memory figures agree.
//
//   html_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>

#include "framework/Stream.h"
#include "html/WebHTMLLex.h"

namespace {

using kal::fw::String;

// A page built from the pieces real pages are made of: running text, links with queries and
// fragments, images with unquoted and quoted values, tables, self-closed tags, comments holding
// markup, character references and a script block.
String MakePage(size_t characters) {
  static const char16_t* const pieces[] = {
      u"<p>The quick brown fox jumps over the lazy dog, again and again.\r\n",
      u"<a href=\"catalogue/item.php?id=4711&amp;lang=cs#details\" class=\"link\">Details</a> ",
      u"<img src=img/photo_0042.jpg width=320 height=200 alt='A photo of \"the\" bridge'>\n",
      u"<table border=0 cellpadding=2><tr><td class=cell>12,50&nbsp;K\u010D</td><td>x</td></tr></table>\n",
      u"<br/> <hr /> <input type=text name=Email value=\"\">\n",
      u"<!-- navigation: <a href=old.htm>old</a> -->\n",
      u"<script type=\"text/javascript\">var a = 1 < 2 && b > 3;</script>\n",
      u"<div id=main style='margin:0 auto; width:80%'>\t<span>Nov\u00E9 zpr\u00E1vy</span></div>\n",
      u"<LINK REL=stylesheet HREF=\"/css/site.css?v=3\"><BODY BACKGROUND=bg.gif>\n",
  };
  std::mt19937 random(7);
  String page;
  page.reserve(characters + 256);
  while (page.size() < characters) page += pieces[random() % std::size(pieces)];
  page.resize(characters);
  return page;
}

const String& Page(size_t megabytes) {
  static std::map<size_t, String> pages;
  auto found = pages.find(megabytes);
  if (found == pages.end()) found = pages.emplace(megabytes, MakePage(megabytes << 20)).first;
  return found->second;
}

void TokenizeMemory(benchmark::State& state) {
  const String& page = Page(static_cast<size_t>(state.range(0)));
  int64_t tokens = 0;
  for (auto _ : state) {
    kal::TWebHTMLLex lex;
    kal::TWebTextCursor cursor(page);
    while (lex.GetToken(cursor)->TokenType() != kal::ttEOF) ++tokens;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens) / state.iterations());
}
BENCHMARK(TokenizeMemory)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void TokenizeStream(benchmark::State& state) {
  const String& page = Page(static_cast<size_t>(state.range(0)));
  kal::fw::TMemoryStream stream;
  stream.WriteBuffer(page.data(), static_cast<int64_t>(page.size() * 2));  // little-endian host
  for (auto _ : state) {
    kal::TWebHTMLLex lex;
    stream.SetPosition(0);
    while (lex.GetToken(stream)->TokenType() != kal::ttEOF) {
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}
BENCHMARK(TokenizeStream)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
