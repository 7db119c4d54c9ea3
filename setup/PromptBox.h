// The installer's message boxes (Windows only).
#pragma once

#include "setup/Prompt.h"

namespace brivana {

// Shows the prompt in a message box titled "Brivana 0.9.2", brought to the foreground, with no owner window.
// Answer::None when the box could not be shown.
Answer ShowPromptBox(const Prompt& prompt);

}  // namespace brivana
