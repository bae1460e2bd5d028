#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The carried product's release notes, parsed from markdown and shown in a
// scrolling view under the title.
class panel_changelog : public juce::Component, private juce::Button::Listener
{
public:
    // What a parsed line is; stored as an int in Block::type and LaidBlock::type.
    enum BlockType
    {
        Heading1 = 0,
        Heading2 = 1,
        Heading3 = 2,
        Paragraph = 3,
        Bullet = 4,
        Blank = 5
    };

    // One parsed line: its type and its text without the marker (empty for a Blank).
    struct Block
    {
        int type;
        juce::String text;
    };

    // The blocks laid out for one width and unit, sized to their height so
    // that the page's viewport can scroll them. Draws no background.
    class ChangelogContent : public juce::Component
    {
    public:
        struct LaidBlock
        {
            int type = Blank;
            juce::AttributedString text;
            float y = 0.0f;
            float height = 0.0f;
            float indent = 0.0f;
        };

        explicit ChangelogContent (const std::vector<Block>& blocksToShow);
        ~ChangelogContent() override;

        void layoutForWidth (int newWidth, float newUnit);
        void paint (juce::Graphics&) override;

    private:
        friend class ChangelogInspector; // lets the tests read the layout

        const std::vector<Block>& blocks;
        std::vector<LaidBlock> laid;
        int width = 0;
        float unit = 9.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangelogContent)
    };

    float unit = 9.0f;

    panel_changelog (const juce::String& markdown, const juce::String& productName);
    ~panel_changelog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    static juce::String trimRight (const juce::String&);

    // Splits a block's text at its "**" and "*" markers into regular, bold and
    // italic runs, all in one colour.
    static void appendInlineRuns (juce::AttributedString&, const juce::String& text,
                                  const juce::Font& regular, const juce::Font& bold, const juce::Font& italic,
                                  juce::Colour);

private:
    void buttonClicked (juce::Button*) override;
    void parseMarkdown (const juce::String& markdown);

    friend class ChangelogInspector; // lets the tests read the page's state

    juce::String productName;
    std::vector<Block> blocks;
    std::unique_ptr<ChangelogContent> content;
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::TextButton> closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (panel_changelog)
};
