// The fuzzers drive the processor without a user interface: the editor, its web view and the page archive
// stay out of this build.

#include "processor/PluginProcessor.h"

juce::AudioProcessorEditor* VeltoPadsProcessor::createEditor()
{
    return nullptr;
}

void VeltoPadsProcessor::holdDisplayOnlyForEditors() {}
