#pragma once

// The plug-in's own state (a kit encoding) as it travels through JUCE's LV2 hosting. The hosting side reports
// and takes an LV2 state (lilv's Turtle serialisation of a pset:Preset); JUCE's LV2 wrapper keeps the
// plug-in's state in it as one atom:String property, <PLUGIN-URI:StateString>, holding JUCE's base-64 text of
// the bytes.

#include <juce_audio_processors/juce_audio_processors.h>

namespace velto::lv2
{

inline juce::String stateProperty(const juce::String& pluginUri)
{
    return pluginUri + ":StateString";
}

// An LV2 state for the plug-in `pluginUri` that holds `pluginState` and nothing else (no port values).
inline juce::MemoryBlock hostStateFromPluginState(const juce::MemoryBlock& pluginState,
                                                  const juce::String& pluginUri)
{
    const auto text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                      "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                      "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                      "\n"
                      "<urn:velto:state>\n"
                      "\ta pset:Preset ;\n"
                      "\tlv2:appliesTo <" +
                      pluginUri +
                      "> ;\n"
                      "\tstate:state [\n"
                      "\t\t<" +
                      stateProperty(pluginUri) + "> \"" + pluginState.toBase64Encoding() +
                      "\"\n"
                      "\t] .\n";
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
}

// The plug-in's own state inside a hosted instance's LV2 state; empty on failure. JUCE's base-64 alphabet has
// neither quotes nor backslashes, so the literal is the text between the two quotes after the property.
inline juce::MemoryBlock pluginStateFromHostState(const juce::MemoryBlock& hostState,
                                                  const juce::String& pluginUri)
{
    const auto text =
        juce::String::fromUTF8(static_cast<const char*>(hostState.getData()), (int)hostState.getSize());
    const auto property = text.indexOf("<" + stateProperty(pluginUri) + ">");
    if (property < 0)
        return {};
    const auto open = text.indexOfChar(property, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar(open + 1, '"');
    if (close < 0)
        return {};
    juce::MemoryBlock state;
    if (!state.fromBase64Encoding(text.substring(open + 1, close)))
        return {};
    return state;
}

// The URI of the plug-in that an LV2 bundle's manifest describes ("<URI> a lv2:Plugin"); empty if none.
inline juce::String pluginUriInBundle(const juce::File& bundle)
{
    const auto manifest = bundle.getChildFile("manifest.ttl").loadFileAsString();
    for (int start = manifest.indexOfChar('<'); start >= 0; start = manifest.indexOfChar(start + 1, '<'))
    {
        const auto end = manifest.indexOfChar(start, '>');
        if (end < 0)
            break;
        const auto rest = manifest.substring(end + 1).trimStart();
        if (rest.startsWith("a lv2:Plugin") || rest.startsWith("a <http://lv2plug.in/ns/lv2core#Plugin>"))
            return manifest.substring(start + 1, end);
    }
    return {};
}

// The release a bundle's plug-in description names (doap:release's doap:revision), which JUCE's LV2 hosting
// does not read: LV2's own minor and micro versions have no place for the major one.
inline juce::String releaseInBundle(const juce::File& bundle)
{
    for (const auto& ttl : bundle.findChildFiles(juce::File::findFiles, false, "*.ttl"))
    {
        const auto text = ttl.loadFileAsString();
        const auto release = text.indexOf("doap:release");
        const auto revision = release < 0 ? -1 : text.indexOf(release, "doap:revision");
        if (revision < 0)
            continue;
        const auto open = text.indexOfChar(revision, '"');
        const auto close = open < 0 ? -1 : text.indexOfChar(open + 1, '"');
        if (close > open)
            return text.substring(open + 1, close);
    }
    return {};
}

} // namespace velto::lv2
