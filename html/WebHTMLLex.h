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

#include <unordered_map>
#include <vector>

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
  template <class Reader>
  int ReadAttributeLines(Reader& aReader, TWebTagToken& aTag);
  // The line of the tag being read with that name (without regard to case), or -1.
  int FindLine(const fw::TStringList& aLines, int aCount, std::u16string_view aName);
  void RemoveLine(fw::TStringList& aLines, int aIndex);
  // Moves the lines not removed together; returns how many there are.
  int CompactLines(fw::TStringList& aLines, int aCount);
  static fw::String FoldedName(std::u16string_view aName);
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
  // Lookup state of the tag being read: lines removed by an empty value (left out when the tag is
  // complete) and, past kIndexedAttributes lines, an index of the lines by folded name.
  static constexpr int kIndexedAttributes = 16;
  std::vector<uint8_t> FRemoved;
  int FRemovedCount = 0;
  bool FIndexed = false;
  std::unordered_map<fw::String, int> FLineIndex;
};

}  // namespace kal
