#include "setup/PromptBox.h"

#include <windows.h>

#include "plugin/platform/Platform.h"
#include "setup/SetupTexts.h"

namespace brivana {

namespace {

UINT BoxFlags(const Prompt& prompt) {
  UINT flags = MB_SETFOREGROUND;
  switch (prompt.buttons) {
    case Buttons::Ok:
      flags |= MB_OK;
      break;
    case Buttons::OkCancel:
      flags |= MB_OKCANCEL;
      break;
    case Buttons::YesNoCancel:
      flags |= MB_YESNOCANCEL;
      break;
  }
  switch (prompt.icon) {
    case Icon::Information:
      flags |= MB_ICONINFORMATION;
      break;
    case Icon::Question:
      flags |= MB_ICONQUESTION;
      break;
    case Icon::Warning:
      flags |= MB_ICONWARNING;
      break;
    case Icon::Error:
      flags |= MB_ICONERROR;
      break;
  }
  return flags;
}

}  // namespace

Answer ShowPromptBox(const Prompt& prompt) {
  const std::wstring text = platform::Utf8ToWide(prompt.text);
  const std::wstring title = platform::Utf8ToWide(kSetupTitle);
  switch (MessageBoxW(nullptr, text.c_str(), title.c_str(), BoxFlags(prompt))) {
    case IDOK:
      return Answer::Ok;
    case IDCANCEL:
      return Answer::Cancel;
    case IDYES:
      return Answer::Yes;
    case IDNO:
      return Answer::No;
    default:
      return Answer::None;
  }
}

}  // namespace brivana
