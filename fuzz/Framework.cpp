// The fuzz build compiles the JUCE modules into this library once; it has no code of its own.
