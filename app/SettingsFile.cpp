#include "SettingsFile.h"

const juce::String SettingsFile::noteText (
    "These are the paths that all Tovrane installers will use for their respective formats. Edit them to "
    "personal taste, but keep in mind that some formats have specific homes. Use this feature at your own "
    "risk; follow the naming and separator conventions exactly as you see them, or you could end up with "
    "unintended consequences. If you delete this file, the next time you run the Kestrix for any TQ product, "
    "a new one with the default locations will be written.");

void SettingsFile::applyAtStartup (const juce::File& settingsFolder, std::array<juce::File, 3>& installDir)
{
    const auto file = fileIn (settingsFolder);

    if (!file.existsAsFile())
    {
        juce::XmlElement root (rootName);
        root.setAttribute (noteKey, noteText);
        root.setAttribute (pathKeys[1], installDir[1].getFullPathName());
        root.setAttribute (pathKeys[0], installDir[0].getFullPathName());
        root.setAttribute (pathKeys[2], installDir[2].getFullPathName());

        // Fails harmlessly when the settings folder does not exist.
        root.writeTo (file);
        return;
    }

    const auto root = juce::XmlDocument::parse (file);

    if (root == nullptr)
        return;

    for (size_t i = 0; i < pathKeys.size(); ++i)
    {
        installDir[i] = juce::File (root->getStringAttribute (pathKeys[i]));

        if (!installDir[i].exists())
            installDir[i].createDirectory();
    }
}

void SettingsFile::writeSetting (const juce::File& settingsFile, const juce::String& key,
                                 const juce::String& value)
{
    // Read afresh, so keys that other installers changed since start-up survive.
    auto root = juce::XmlDocument::parse (settingsFile);

    if (root == nullptr)
        return;

    root->setAttribute (key, value);
    root->writeTo (settingsFile);
}
