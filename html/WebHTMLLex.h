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
  void GetToken(fw::TStream& aStream, TWebTagToken& aToken) override;
  void GetToken(TWebTextCursor& aText, TWebTagToken& aToken) override;

 private:
  // Every token is read into a tag token, whatever its kind; the forms that hand out new tokens
  // pass on that one when it is a tag and otherwise make the smaller token it stands for.
  template <class Reader>
  void ReadToken(Reader& aReader, TWebTagToken& aToken);
  template <class Reader>
  void ReadTag(Reader& aReader, TWebTagToken& aToken, bool& aNotATag);
  template <class Reader>
  void ReadComment(Reader& aReader, TWebTagToken& aToken);
  // Returns the number of lines the tag has; lines beyond it are left over from earlier tags.
  template <class Reader>
  int ReadAttributes(Reader& aReader, TWebTagToken& aTag);
  std::unique_ptr<TWebToken> Deliver();

  // Names of self-closed tags whose end tag is still to be delivered; the last line is the top.
  fw::TStringList FTagsStack;
  // The token the forms that hand out new tokens read into; it goes to the caller when it is a
  // tag and is made afresh on the next call.
  std::unique_ptr<TWebTagToken> FSpare;
  // Buffers reused from tag to tag; they carry nothing from one call to the next.
  fw::String FAttrName;
  fw::String FAttrValue;
  fw::String FAttrLine;
  fw::String FGathered;
};

}  // namespace kal
