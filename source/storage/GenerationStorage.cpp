#include "storage/GenerationStorage.h"

#include "storage/AtomicFile.h"

namespace velto
{

namespace
{
// Holds an inter-process lock for one scope when it could be entered within the timeout.
class HeldLock
{
public:
    HeldLock(juce::InterProcessLock& lockToEnter, int timeoutMs)
        : lock(lockToEnter), held(lockToEnter.enter(timeoutMs))
    {
    }
    ~HeldLock()
    {
        if (held)
            lock.exit();
    }

    juce::InterProcessLock& lock;
    const bool held;

    JUCE_DECLARE_NON_COPYABLE(HeldLock)
};

const char* const keepKey = "keepRejectedGenerations";
} // namespace

GenerationStorage::GenerationStorage(const juce::File& folder, int lockTimeoutMs)
    : directory(folder), settingsLockTimeoutMs(lockTimeoutMs)
{
}

juce::File GenerationStorage::defaultDirectory()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support/Velto Rivo");
#else
    const auto dataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto base =
        juce::File::isAbsolutePath(dataHome)
            ? juce::File(dataHome)
            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("Velto Rivo");
#endif
}

juce::PropertiesFile::Options GenerationStorage::options()
{
    juce::PropertiesFile::Options result;
    result.millisecondsBeforeSaving = -1;
    result.ignoreCaseOfKeyNames = false;
    result.storageFormat = juce::PropertiesFile::storeAsXML;
    result.processLock = &lock;
    return result;
}

juce::Result GenerationStorage::readPreference(bool& keep)
{
    const auto unreadable = juce::Result::fail("Could not read the generation retention setting.");
    // The properties file waits for its process lock without a limit; entering it here first bounds the wait
    // (the lock is re-entrant for this object).
    const HeldLock held(lock, settingsLockTimeoutMs);
    if (!held.held)
        return unreadable;

    juce::PropertiesFile settings(settingsFile(), options());
    if (!settings.isValidFile())
        return unreadable;

    const auto value = settings.getValue(keepKey, "1");
    if (value != "0" && value != "1")
        return juce::Result::fail("The generation retention setting is invalid.");

    keep = value == "1";
    return juce::Result::ok();
}

juce::Result GenerationStorage::savePreference(bool keep)
{
    // Held across reading and saving, so another process cannot change the file in between.
    const HeldLock held(lock, settingsLockTimeoutMs);
    if (!held.held)
        return juce::Result::fail("Could not read the generation retention setting.");

    juce::PropertiesFile settings(settingsFile(), options());
    if (!settings.isValidFile())
        return juce::Result::fail("Could not read the generation retention setting.");

    settings.setValue(keepKey, keep ? "1" : "0");
    if (!settings.save())
    {
        settings.setNeedsToBeSaved(false); // nothing is written later when the file object goes away
        return juce::Result::fail("Could not save the generation retention setting.");
    }
    return juce::Result::ok();
}

bool GenerationStorage::claimProductTour()
{
    // Locks on the same file within one process do not exclude each other, so instances in this process are
    // serialised here.
    static juce::CriticalSection claimSection;
    const juce::ScopedLock section(claimSection);

    juce::InterProcessLock tourLock("com.tolvimar.veltopads.producttour");
    const HeldLock held(tourLock, 0);
    if (!held.held)
        return false;

    auto tourOptions = options();
    tourOptions.processLock = nullptr;
    juce::PropertiesFile tour(directory.getChildFile("ProductTour.xml"), tourOptions);
    if (!tour.isValidFile() || tour.getBoolValue("shown", false))
        return false;

    tour.setValue("shown", true);
    if (tour.save())
        return true;
    tour.setNeedsToBeSaved(false);
    return false;
}

juce::Result GenerationStorage::retain(const juce::MemoryBlock& wav, juce::File& retained)
{
    if (retained != juce::File())
        return juce::Result::ok();

    const auto folder = outtakesFolder();
    if (folder.createDirectory().failed())
        return juce::Result::fail(
            "Could not create the outtakes folder. Audio is still held in memory; open Settings to retry.");

    const auto name =
        juce::Time::getCurrentTime().formatted("%Y-%m-%d_%H-%M-%S") + "_" + juce::Uuid().toString() + ".wav";
    const auto target = folder.getChildFile(name);

    if (!replaceFile(target, wav))
        return juce::Result::fail(
            "Could not retain the generated WAV. Audio is still held in memory; open Settings to retry.");

    retained = target;
    return juce::Result::ok();
}

} // namespace velto
