/*
 * Remembers on the press which keyboard-taking child was clicked, then hands it the keyboard at
 * two later points: on the release, and when the focus moves to one of its parents. The target
 * sits in a safe pointer, so a control deleted in between reads as null.
 */
#include "editor/ClickFocus.h"

namespace velto
{

ClickFocus::ClickFocus(juce::Component& editorToWatch) : editor(editorToWatch)
{
    editor.addMouseListener(this, true);
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

ClickFocus::~ClickFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    editor.removeMouseListener(this);
}

void ClickFocus::mouseDown(const juce::MouseEvent& event)
{
    auto* component = event.eventComponent;
    const bool takesKeyboard = component != nullptr && component != &editor &&
                               component->getWantsKeyboardFocus() &&
                               component->getMouseClickGrabsKeyboardFocus();
    // A press on anything else clears the earlier target.
    clicked = takesKeyboard ? component : nullptr;
}

void ClickFocus::mouseUp(const juce::MouseEvent&)
{
    auto* target = clicked.getComponent();
    if (target == nullptr || !target->isShowing())
        return;
    // The window comes first: its control gets no keys while the window itself lacks the focus.
    if (auto* peer = target->getPeer(); peer != nullptr && !peer->isFocused())
        peer->grabFocus();
    if (!target->hasKeyboardFocus(false))
        target->grabKeyboardFocus();
}

void ClickFocus::globalFocusChanged(juce::Component* focused)
{
    // The keyboard leaving the editor for now (another window has it) ends nothing: when it comes back, the
    // framework focuses again what had it.
    auto* target = clicked.getComponent();
    if (target == nullptr || focused == nullptr || focused == target)
        return;
    // Forgotten before the grab, so the focus change the grab causes finds no target.
    clicked = nullptr;
    if (focused->isParentOf(target) && target->isShowing())
        target->grabKeyboardFocus();
}

} // namespace velto
