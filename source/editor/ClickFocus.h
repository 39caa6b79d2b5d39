#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velto
{

// Keeps the keyboard with the framework's own control that a click in the editor focused (the name field of
// the framework's file dialog). In a host a click often moves the X focus twice: the framework moves it to
// its window on the press, and the host's answer to the window manager's activation moves it to the host's
// own focus window after that; and the framework answers its window getting the focus back by focusing again
// what had the keyboard before the click. The field showed no caret and the keys went to the host. After
// the click the editor's window takes the X focus again when it lost it, and when the framework moves the
// keyboard from the clicked control to one of its parents, the control gets it back, once per click. Message
// thread only.
class ClickFocus : private juce::MouseListener, private juce::FocusChangeListener
{
public:
    explicit ClickFocus(juce::Component& editor);
    ~ClickFocus() override;

private:
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void globalFocusChanged(juce::Component* focused) override;

    juce::Component& editor;
    juce::Component::SafePointer<juce::Component> clicked;

    JUCE_DECLARE_NON_COPYABLE(ClickFocus)
};

} // namespace velto
