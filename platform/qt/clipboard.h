// Clipboard access for the chat views and image viewers. Call on the GUI
// thread; setters called from another thread (the web engine's) are queued to
// it, getters there see an empty clipboard.
#pragma once

#include <QImage>
#include <string>
#include <string_view>

namespace vorel {

class TFmxClipboard {
 public:
  // The clipboard's text (UTF-8); empty without a clipboard.
  static std::string GetText();
  // Puts aText, without trailing blanks, control characters and line
  // breaks, on the clipboard; an empty aText leaves the clipboard unchanged.
  static void SetText(std::string_view aText);
  // Renders the HTML to plain text (paragraphs and breaks become line ends,
  // markup and entities resolved) and puts that on the clipboard by SetText.
  static void SetHtmlText(std::string_view aText);
  // The same conversion, for callers that need the text itself.
  static std::string HtmlToText(std::string_view aHtml);

  static bool HasBitmap();
  // A null image when the clipboard holds no picture.
  static QImage GetBitmap();
  static void SetBitmap(const QImage& aBitmap);
};

}  // namespace vorel
