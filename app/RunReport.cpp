/*
 * Collects each format's outcome in run order and turns the outcomes into text. line groups the
 * failed formats by reason and can append the formats that succeeded. helpLine tries line in
 * shorter and shorter forms until one fits a width. fullMessages gives one longer line per format.
 * The uninstall flag set at construction only changes the wording.
 */
#include "RunReport.h"

#include <algorithm>
#include <utility>

RunReport::RunReport (bool isUninstall)
    : uninstall (isUninstall)
{
}

void RunReport::add (const juce::String& format, const Installer::Outcome& outcome)
{
    entries.push_back ({ format, outcome });
}

bool RunReport::failed() const
{
    // True as soon as one entry failed; false for an empty report.
    return std::any_of (entries.begin(), entries.end(), [] (const Entry& e) { return e.outcome.failed(); });
}

juce::String RunReport::reason (Installer::Problem problem, bool shortForm)
{
    using Problem = Installer::Problem;

    switch (problem)
    {
        case Problem::none:
            return {};
        case Problem::noFolderSet:
            return shortForm ? "no folder" : "no folder set";
        case Problem::unusableFolder:
            return shortForm ? "bad setting" : "unusable folder setting";
        case Problem::notAFolder:
            return "not a folder";
        case Problem::noSpace:
            return shortForm ? "disk full" : "no space left";
        case Problem::readOnly:
            return shortForm ? "read-only" : "read-only folder";
        case Problem::noPermission:
            return "no permission";
        case Problem::damagedArchive:
            return shortForm ? "damaged" : "installer damaged";
        case Problem::diskError:
            return "disk error";
        case Problem::inUse:
            return shortForm ? "in use" : "in use by another installer";
        case Problem::other:
            break;
    }

    // Problem::other, and any value that the switch does not name, fall through to this generic
    // wording.
    return shortForm ? "error" : "unexpected error";
}

juce::String RunReport::line (bool shortReasons, bool withReasons, bool withDone) const
{
    // Formats that failed for the same reason share it: "VST3, LV2 (no space left)".
    std::vector<std::pair<juce::String, juce::StringArray>> failures;
    juce::StringArray done;

    for (const auto& e : entries)
    {
        if (e.outcome.wasOk())
        {
            done.add (e.format);
            continue;
        }

        // With withReasons off, why is empty for every failure, so all failed formats fall into
        // one group that prints without parentheses.
        const auto why = withReasons ? reason (e.outcome.problem, shortReasons) : juce::String();
        // Groups keep the order of their first failure: VST3 with no space, CLAP read-only and LV2
        // with no space give "VST3, LV2 (no space left), CLAP (read-only folder)".
        auto group =
            std::find_if (failures.begin(), failures.end(), [&] (const auto& f) { return f.first == why; });

        if (group == failures.end())
            failures.push_back ({ why, juce::StringArray (e.format) });
        else
            group->second.add (e.format);
    }

    // Successes alone never make a line, so with no failure the help line stays empty even when
    // withDone is set.
    if (failures.empty())
        return {};

    juce::StringArray parts;
    for (const auto& [why, formats] : failures)
        parts.add (formats.joinIntoString (", ") + (why.isEmpty() ? juce::String() : " (" + why + ")"));

    auto text = "Failed: " + parts.joinIntoString (", ");

    // The done list comes after a middle dot, and only when some formats failed and others
    // succeeded.
    if (withDone && !done.isEmpty())
        text << juce::String::fromUTF8 (" \xc2\xb7 ") << (uninstall ? "removed: " : "installed: ")
             << done.joinIntoString (", ");

    return text;
}

juce::String RunReport::helpLine (const juce::Font& font, float maxWidth) const
{
    // From the whole report down to the bare list of failed formats: what
    // failed matters most, then why, then what did install.
    struct Form
    {
        bool shortReasons, withReasons, withDone;
    };

    const Form forms[] = {
        { false, true, true }, { true, true, true },   { true, true, false },
        { true, false, true }, { true, false, false },
    };
    juce::String text;

    // When no form fits, text keeps the last and shortest form, the bare list of failed formats.
    for (const auto& form : forms)
        if (text = line (form.shortReasons, form.withReasons, form.withDone);
            font.getStringWidthFloat (text) <= maxWidth)
            break;

    return text;
}

juce::StringArray RunReport::fullMessages() const
{
    juce::StringArray lines;

    // A format that succeeded with an empty message adds no line.
    for (const auto& e : entries)
        if (e.outcome.failed())
            lines.add (e.format + (uninstall ? " was not removed: " : " was not installed: ")
                       + e.outcome.getErrorMessage());
        else if (e.outcome.message.isNotEmpty())
            lines.add (e.format + (uninstall ? " was removed, but " : " was installed, but ")
                       + e.outcome.message);

    return lines;
}
