// What the installer shows the user: one message box, and the button that closed it.
#pragma once

#include <functional>
#include <string>

namespace brivana {

enum class Buttons { Ok, OkCancel, YesNoCancel };
enum class Icon { Information, Question, Warning, Error };

struct Prompt {
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::Information;
  std::string text;
};

// None: the box could not be shown at all (no desktop to show it on); it counts as doing nothing.
enum class Answer { None, Ok, Cancel, Yes, No };

// Shows a prompt and waits for the user's answer.
using AskUser = std::function<Answer(const Prompt&)>;

}  // namespace brivana
