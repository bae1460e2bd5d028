/*
 * Gives tests read access to MainComponent's members and a way to drive it: the accessors hand
 * back its fields or references to them, button finds a child by name, and click, stateChanged and
 * modifiers call the component's handlers directly rather than waiting for events. paint renders
 * the whole component, children included, into a fresh image that a test can read back.
 */
#pragma once

#include "MainComponent.h"

// Reads and drives MainComponent's private state for the tests, the way the
// framework would: clicks go through buttonClicked, modifier changes through
// modifierKeysChanged.
class MainComponentInspector
{
public:
    // Only a reference is kept, so the component must outlive the inspector.
    explicit MainComponentInspector (MainComponent& c)
        : mc (c)
    {
    }

    float unit() const { return mc.unit; }
    bool selected (int format) const { return mc.selected[(size_t) format]; }
    juce::File installDir (int format) const { return mc.installDir[(size_t) format]; }
    juce::File installedItem (int format) const { return mc.installedItem (format); }
    bool installDone() const { return mc.installDone; }
    bool uninstallMode() const { return mc.uninstallMode; }
    juce::Label& statusLabel() const { return *mc.statusLabel; }
    CustomLookAndFeel& lookAndFeel() const { return mc.lookAndFeel; }

    panel_eula* eulaPanel() const { return mc.eulaPanel.get(); }
    panel_support* supportPanel() const { return mc.supportPanel.get(); }
    panel_settings* settingsPanel() const { return mc.settingsPanel.get(); }
    panel_changelog* changelogPanel() const { return mc.changelogPanel.get(); }

    // Only the main screen's own children are searched; a page's buttons need buttonOf with the
    // page as parent.
    juce::Button& button (const juce::String& name) const { return buttonOf (mc, name); }

    // A button of the main screen or of a page, found by its name.
    static juce::Button& buttonOf (juce::Component& parent, const juce::String& name)
    {
        // Direct children only, never grandchildren; when two buttons share a name, the first in
        // child order wins.
        for (auto* child : parent.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == name)
                return *b;

        // An unknown name throws instead of yielding a dangling reference, so a misspelt name
        // fails the test at once.
        throw std::runtime_error ("no button named " + name.toStdString());
    }

    // An unknown name throws before the handler is called.
    void click (const juce::String& name) { mc.buttonClicked (&button (name)); }
    void stateChanged (const juce::String& name) { mc.buttonStateChanged (&button (name)); }
    void modifiers (int rawFlags) { mc.modifierKeysChanged (juce::ModifierKeys (rawFlags)); }

    juce::Image paint() const { return paint (mc.getWidth(), mc.getHeight()); }

    juce::Image paint (int width, int height) const
    {
        // The true clears the image, so any pixel left unpainted reads as transparent black.
        juce::Image image (juce::Image::ARGB, width, height, true);
        juce::Graphics g (image);
        mc.paintEntireComponent (g, true);
        return image;
    }

private:
    MainComponent& mc;
};
