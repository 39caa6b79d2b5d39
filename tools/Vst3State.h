#pragma once

// The plug-in's own state (a kit encoding) as it travels through JUCE's VST3 hosting: the hosting side wraps
// the component state in an XML document, and JUCE's VST3 wrapper appends a private trailer (the bypass flag)
// to the component state it reports.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace velto::vst3
{

inline juce::MemoryBlock hostStateFromPluginState(const juce::MemoryBlock& pluginState)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(pluginState.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(state, result);
    return result;
}

// The plug-in's own state inside a hosted instance's state, without the wrapper's trailer; empty on failure.
inline juce::MemoryBlock pluginStateFromHostState(const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
        return {};
    juce::MemoryBlock component;
    if (!component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
        return {};

    // Trailer: int64 0, private data, int64 size of the private data, "JUCEPrivateData".
    static constexpr const char magic[] = "JUCEPrivateData";
    const auto magicSize = std::strlen(magic);
    auto size = component.getSize();
    const auto* bytes = static_cast<const char*>(component.getData());
    if (size >= magicSize + 2 * sizeof(juce::int64) &&
        std::memcmp(bytes + size - magicSize, magic, magicSize) == 0)
    {
        juce::int64 privateSize = 0;
        std::memcpy(&privateSize, bytes + size - magicSize - sizeof(juce::int64), sizeof(juce::int64));
        privateSize = (juce::int64)juce::ByteOrder::swapIfBigEndian((juce::uint64)privateSize);
        const auto trailer = (size_t)privateSize + magicSize + 2 * sizeof(juce::int64);
        if (privateSize < 0 || trailer > size)
            return {};
        size -= trailer;
    }
    return juce::MemoryBlock(bytes, size);
}

} // namespace velto::vst3
