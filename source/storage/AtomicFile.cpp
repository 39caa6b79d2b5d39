/*
 * Replaces a file by writing a temporary one, checking it and moving it over the target. The
 * memory-block overload picks a hidden temporary name and passes its bytes through the general
 * one.
 */
#include "storage/AtomicFile.h"

namespace velto
{

Replaced replaceFile(const juce::File& target, const juce::File& temporaryFile,
                     const std::function<int64_t(juce::FileOutputStream& out)>& write,
                     const std::function<bool()>& stillWanted)
{
    juce::TemporaryFile temporary(target, temporaryFile);
    int64_t expected = -1;
    {
        // The inner scope closes the stream before the size is compared and the file is moved.
        juce::FileOutputStream out(temporary.getFile(), 32768);
        if (!out.openedOk())
            return Replaced::writeFailed;
        expected = write(out);
        out.flush(); // also syncs to disk, so the replace never exposes unwritten data
        if (expected < 0 || out.getStatus().failed())
            return Replaced::writeFailed;
    }
    if (temporary.getFile().getSize() != (juce::int64)expected)
        return Replaced::writeFailed;
    // Asked after the write, the slow part, so a change of mind during it still counts.
    if (stillWanted && !stillWanted())
        return Replaced::abandoned;
    return temporary.overwriteTargetFileWithTemporary() ? Replaced::yes : Replaced::replaceFailed;
}

bool replaceFile(const juce::File& target, const juce::MemoryBlock& bytes)
{
    const juce::TemporaryFile hidden(target, juce::TemporaryFile::useHiddenFile);
    return replaceFile(target, hidden.getFile(),
                       [&bytes](juce::FileOutputStream& out) -> int64_t
                       {
                           // An empty block writes nothing and reports 0 bytes, which yields an
                           // empty target.
                           if (!bytes.isEmpty() && !out.write(bytes.getData(), bytes.getSize()))
                               return -1;
                           return (int64_t)bytes.getSize();
                       }) == Replaced::yes;
}

} // namespace velto
