// The HTML tokenizer: cuts a page into words of text, runs of white space (each one text token
// " "), tags with their attributes and comments, ending with an end token. It builds no tree,
// checks no nesting and accepts every input.
//
// A tag closed by "/>" is delivered as two tokens: the tag, then an end tag named "/" plus its
// name. The "/>" is left unread after the first and turned into the end tag by the next call,
// with the name kept on FTagsStack meanwhile. A "/>" with no name waiting is the text "/>".
//
// One tokenizer serves one input, read to its end; it is not shared between threads.
#pragma once

#include "html/WebLex.h"

namespace kal {

class TWebHTMLLex : public TWebLex {
 public:
  TWebHTMLLex() = default;

  // The spaces plus "<", "=" and ">". Token reading does not use this set.
  TWebCharSet GetDelimiters() const override;
  std::unique_ptr<TWebLex> Create() const override;

  std::unique_ptr<TWebToken> GetToken(fw::TStream& aStream) override;
  std::unique_ptr<TWebToken> GetToken(TWebTextCursor& aText) override;

 private:
  template <class Reader>
  std::unique_ptr<TWebToken> ReadToken(Reader& aReader);
  template <class Reader>
  std::unique_ptr<TWebToken> ReadTag(Reader& aReader, bool& aNotATag);
  template <class Reader>
  std::unique_ptr<TWebToken> ReadComment(Reader& aReader, const fw::String& aName);
  template <class Reader>
  void ReadAttributes(Reader& aReader, TWebTagToken& aTag);

  // Names of self-closed tags whose end tag is still to be delivered; the last line is the top.
  fw::TStringList FTagsStack;
  // Buffers reused from tag to tag; they carry nothing from one call to the next.
  fw::String FAttrName;
  fw::String FAttrValue;
  fw::String FAttrLine;
};

}  // namespace kal
