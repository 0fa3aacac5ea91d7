// What the chat views and image viewers put on the clipboard. Called from
// another thread (the web engine's), the setters are queued to the GUI
// thread.
#pragma once

#include <QImage>
#include <string>
#include <string_view>

namespace vorel {

class TFmxClipboard {
 public:
  // Puts aText, without trailing blanks, control characters and line
  // breaks, on the clipboard; an empty aText leaves the clipboard unchanged.
  static void SetText(std::string_view aText);
  // Renders the HTML to plain text (paragraphs and breaks become line ends,
  // markup and entities resolved) and puts that on the clipboard by SetText.
  static void SetHtmlText(std::string_view aText);
  // The same conversion, for callers that need the text itself.
  static std::string HtmlToText(std::string_view aHtml);

  static void SetBitmap(const QImage& aBitmap);
};

}  // namespace vorel
