/*
 * Builds a processor with its optional services passed as empty values, and a transport that
 * ignores its arguments and returns a default-constructed response at once, without waiting.
 */
#include "TestProcessor.h"

namespace velto::test
{

std::unique_ptr<VeltoPadsProcessor> makeProcessor(const juce::File& dataFolder, HttpTransport transport)
{
    return std::make_unique<VeltoPadsProcessor>(std::move(transport), false, std::future<juce::String>(),
                                                dataFolder, nullptr);
}

HttpTransport offlineTransport()
{
    return [](const juce::String&, const juce::String&, const juce::String&, const juce::MemoryBlock&,
              const HttpCancelled&) { return HttpResponse{}; };
}

} // namespace velto::test
