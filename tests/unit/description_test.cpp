// The one description: the controls by id, the VST texts it points at,
// validation of plain values, the conversions, display texts and the
// presets.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "description.h"
#include "../../lv2/lv2_ports.h"

namespace {

using namespace orbasil;

// Stands in for a VST host: it answers the version query with 2400 and everything else with 0,
// which is all a Filter gets from its host in these tests.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// Compares the description table with a live Filter, so a text or default changed on one side
// alone fails here.
TEST(Description, NamesAndLabelsAreTheVstFacesTexts)
{
    Filter f(quietHost);
    for (const ParamDesc& p : kParams) {
        SCOPED_TRACE(p.symbol);
        char name[64] = {};
        f.getParameterName(p.index, name);
        EXPECT_STREQ(p.name, name);
        // Controls without labels have no fixed set of display texts to compare, so only their
        // names are checked.
        if (!p.labels) continue;
        // Each step label is the VST display of that step.
        for (int k = 0; k <= p.steps; ++k) {
            // steps counts the intervals, not the values, so the loop runs to k == steps
            // inclusive. Order, from 2 to 6 with 2 steps, gives 2, 4 and 6.
            const double plain = p.minimum + k * (p.maximum - p.minimum) / p.steps;
            // setParameter takes the normalized value, so the plain one is converted by
            // FilterValue first. The rate matters for the tune, whose normalized value is a
            // fraction of half the sample rate.
            f.setParameter(p.index, FilterValue(p, static_cast<float>(plain), 44100.0f));
            char display[64] = {};
            f.getParameterDisplay(p.index, display);
            EXPECT_STREQ(p.labels[k], display);
        }
    }
    // The defaults are the VST face's: every normalized default reads back.
    Filter fresh(quietHost);
    // The rate passed here has to match the one behind the Filter's own defaults: 4000 Hz
    // normalizes to 4000 / 22050 at 44.1 kHz and to another number at any other rate.
    for (const ParamDesc& p : kParams)
        EXPECT_FLOAT_EQ(FilterValue(p, static_cast<float>(p.defaultValue), 44100.0f), fresh.getParameter(p.index))
            << p.symbol;
}

// Constant from compile time on: no initializer anywhere waits for another
// file's, and one loop walks every control by id.
static_assert(kControls[eParamOddHarmonics].defaultValue == 18 && kControls[kOutputId].minimum == -24);
// The address comparison shows that kParams shares storage with kControls and is no copy, so a
// pointer obtained through one can be compared with a pointer obtained through the other.
static_assert(kParams.size() == 8 && &kParams[eParamAudition] == &kControls[eParamAudition]);
// Both sides are pointers, so this holds only while the description points at the VST name itself;
// an equal text stored elsewhere would not pass.
static_assert(kControls[eParamMidHiTune].name == pParmStr[eParamMidHiTune]);

TEST(Description, ControlsAreWalkedByIdAndFoundBySymbol)
{
    std::vector<std::string> symbols;
    for (const ParamDesc& c : kControls) {
        // Control must return the table's own entry for the id, which ties each entry's index to
        // the lookup.
        EXPECT_EQ(Control(c.index), &c);
        symbols.push_back(c.symbol);
        EXPECT_EQ(FindParam(c.symbol), &c);
        EXPECT_GT(std::strlen(c.description), 10u) << c.symbol;
        EXPECT_EQ(c.steps > 0, c.labels != nullptr) << c.symbol << ": every step has a label";
    }
    // The whole list is compared, so inserting, renaming or reordering a control fails here. The
    // order matters because the ids index this table.
    EXPECT_EQ(symbols, (std::vector<std::string>{"filter_type", "order", "filter_mode", "tune", "even", "odd",
                                                 "process", "audition", "bypass", "output"}));
    // An id one past the last yields null, not a read beyond the table.
    EXPECT_EQ(Control(kNumControls), nullptr);
    EXPECT_EQ(&kBypassParam, Control(kBypassId));
    EXPECT_STREQ(kOutputParam.name, "Output");
    EXPECT_STREQ(kOutputParam.unit, "dB");
}

// ValidPlain clamps to the range, snaps stepped controls to a step and refuses values that are not
// finite.
TEST(Description, PlainValuesAreMadeValid)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t index;
        double value;
        bool accepted;
        double valid;
    };
    // Order snaps to the nearest step with halves going up: 2.9 is 0.45 steps above 2 and stays 2,
    // 3 is 0.5 steps and becomes 4, 5 is 1.5 steps and becomes 6. 0.49999997 sits just below the
    // half, where adding 0.5 in single precision would already round to 1. Audition and bypass
    // differ from Filter Type: a value above 0 is on, so 0.01 gives 1.
    const std::vector<Case> cases = {
        {eParamFilterType, 0.49999997, true, 0},  {eParamFilterType, 0.5, true, 1},
        {eParamFilterType, -3, true, 0},          {eParamOrder, 2.9, true, 2},
        {eParamOrder, 3, true, 4},                {eParamOrder, 5, true, 6},
        {eParamOrder, 100, true, 6},              {eParamOrder, -1, true, 2},
        {eParamFilterMode, 1.5, true, 2},         {eParamFilterMode, 1.49, true, 1},
        {eParamFilterMode, 7, true, 2},           {eParamMidHiTune, 10, true, 20},
        {eParamMidHiTune, 1234.567, true, 1234.567}, {eParamMidHiTune, 1e9, true, 20000},
        {eParamMidHiTune, -inf, false, 0},        {eParamOddHarmonics, std::nan(""), false, 0},
        {eParamProcess, 150, true, 100},          {eParamEvenHarmonics, -0.5, true, 0},
        {eParamAudition, 0.01, true, 1},          {eParamAudition, 0, true, 0},
        {eParamAudition, -1, true, 0},
        {kOutputId, -6, true, -6},                {kOutputId, -30, true, -24},
        {kOutputId, 1e30, true, 12},              {kOutputId, -inf, false, 0},
        {kBypassId, 0.3, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kControls[c.index].symbol << " " << c.value);
        // -99 lies outside the range of the controls, so finding it afterwards proves that a
        // refused value leaves the output untouched.
        double valid = -99;
        EXPECT_EQ(ValidPlain(kControls[c.index], c.value, valid), c.accepted);
        EXPECT_EQ(valid, c.accepted ? c.valid : -99);
        // The float form agrees where the value is a float.
        float validF = -99.0f;
        EXPECT_EQ(ValidPlain(kControls[c.index], static_cast<float>(c.value), validF), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(validF, static_cast<float>(c.valid));
        }
    }
}

// The normalized tune is the frequency over half the sample rate, capped at 1: 2880 Hz at 48 kHz
// is 2880 / 24000 = 0.12, while 20000 Hz at a rate of 22050 exceeds 11025 and gives 1. Percentages
// are divided by 100, and steps are spread evenly over 0 to 1.
TEST(Description, FilterValuesAreTheNormalizedValuesInSinglePrecision)
{
    struct Case {
        eParam index;
        float plain;
        float rate;
        float normalized;
    };
    const std::vector<Case> cases = {
        {eParamFilterType, 1, 44100, 1.0f},          {eParamOrder, 4, 44100, 0.5f},
        {eParamFilterMode, 1, 44100, 0.5f},          {eParamMidHiTune, 2880, 48000, 0.12f},
        {eParamMidHiTune, 4000, 44100, 4000.0f / 22050.0f}, {eParamMidHiTune, 20000, 22050, 1.0f},
        {eParamOddHarmonics, 18, 44100, 0.18f},     {eParamProcess, 33.3f, 44100, 33.3f / 100.0f},
        {eParamAudition, 1, 44100, 1.0f},
    };
    for (const Case& c : cases) {
        const float n = FilterValue(kParams[c.index], c.plain, c.rate);
        // The bit patterns are compared, so a difference in the last place or in the sign of a
        // zero fails, which a tolerant float comparison would let through.
        std::uint32_t got, want;
        std::memcpy(&got, &n, 4);
        std::memcpy(&want, &c.normalized, 4);
        EXPECT_EQ(got, want) << kParams[c.index].symbol << " " << c.plain;
    }
}

TEST(Description, UnitValuesFollowTheStepAndLogConventions)
{
    struct Case {
        eParam index;
        double unit;
        double plain;
    };
    // A stepped control divides 0 to 1 into steps + 1 equal parts instead of rounding to the
    // nearest step. For Order, 0.33 * 3 = 0.99 falls in part 0 and gives 2, 0.34 * 3 = 1.02 gives
    // 4, and 1.0 is held in the last part, 6. The tune is 20 * 1000^unit, so 0.5 lands on the
    // geometric middle, about 632 Hz.
    const std::vector<Case> cases = {
        {eParamFilterType, 0.0, 0}, {eParamFilterType, 0.49, 0}, {eParamFilterType, 0.5, 1},
        {eParamFilterType, 1.0, 1}, {eParamOrder, 0.33, 2},      {eParamOrder, 0.34, 4},
        {eParamOrder, 0.67, 6},     {eParamOrder, 1.0, 6},       {eParamFilterMode, 0.5, 1}, {eParamFilterMode, 0.67, 2},
        {eParamMidHiTune, 0.0, 20}, {eParamMidHiTune, 1.0, 20000}, {eParamMidHiTune, 0.5, 20 * std::sqrt(1000.0)},
        {eParamProcess, 0.25, 25},  {eParamAudition, 0.5, 1},    {eParamAudition, 0.49, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kParams[c.index].symbol << " " << c.unit);
        EXPECT_DOUBLE_EQ(UnitToPlain(kParams[c.index], c.unit), c.plain);
    }
    // The ends and the default must survive the trip through the unit value, for stepped, linear
    // and logarithmic controls alike.
    for (const ParamDesc& p : kControls)
        for (double plain : {p.minimum, p.defaultValue, p.maximum})
            EXPECT_DOUBLE_EQ(UnitToPlain(p, PlainToUnit(p, plain)), plain) << p.symbol;
}

// What a CLAP host's control follows: step numbers, the taper's position,
// else the plain value; every step and every position reads back.
TEST(Description, SliderValuesAreStepsPositionsOrPlainValues)
{
    // The position of 4000 Hz on the 20 to 20000 Hz taper: ln(4000 / 20) / ln(20000 / 20), about
    // 0.767.
    const double at4000 = std::log(200.0) / std::log(1000.0);
    struct Case {
        std::uint32_t index;
        double slider;
        bool accepted;
        double plain;
    };
    // Step numbers round to the nearest and are clamped: on Order 0.49 is step 0, 0.5 is step 1
    // and 7 is held at step 2, giving 6. This differs from the unit values, which use equal parts.
    // A tune position of 3 is held at 1, hence 20000.
    const std::vector<Case> cases = {
        {eParamOrder, 0, true, 2},          {eParamOrder, 1, true, 4},           {eParamOrder, 2, true, 6},
        {eParamOrder, 0.49, true, 2},       {eParamOrder, 0.5, true, 4},         {eParamOrder, 7, true, 6},
        {eParamOrder, -1, true, 2},         {eParamOrder, std::nan(""), false, 0},
        {eParamFilterMode, 2, true, 2},     {eParamFilterType, 0, true, 0},      {eParamAudition, 1, true, 1},
        {eParamMidHiTune, 0, true, 20},     {eParamMidHiTune, 1, true, 20000},   {eParamMidHiTune, at4000, true, 4000},
        {eParamMidHiTune, 0.5, true, 20 * std::sqrt(1000.0)}, {eParamMidHiTune, 3, true, 20000},
        {eParamMidHiTune, -HUGE_VAL, false, 0},
        {eParamOddHarmonics, 33.5, true, 33.5}, {kOutputId, -6, true, -6},       {kOutputId, 40, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << kControls[c.index].symbol << " " << c.slider);
        double plain = -99;
        ASSERT_EQ(SliderToPlain(kControls[c.index], c.slider, plain), c.accepted);
        if (!c.accepted) continue;
        EXPECT_DOUBLE_EQ(plain, c.plain);
    }
    for (const ParamDesc& p : kControls) {
        SCOPED_TRACE(p.symbol);
        // SliderOf gives the range in the slider's own numbers, so the sweep below needs no
        // knowledge of which kind a control is beyond stepped or not.
        const SliderRange r = SliderOf(p);
        EXPECT_DOUBLE_EQ(PlainToSlider(p, p.defaultValue), r.defaultValue);
        if (p.steps > 0) {
            EXPECT_EQ(r.minimum, 0.0);
            EXPECT_EQ(r.maximum, p.steps);
            for (int k = 0; k <= p.steps; ++k) {
                double plain;
                ASSERT_TRUE(SliderToPlain(p, k, plain));
                // Step numbers must come back exactly, since they are small whole numbers.
                EXPECT_EQ(PlainToSlider(p, plain), k);
            }
        } else {
            for (int k = 0; k <= 100; ++k) {
                const double s = r.minimum + (r.maximum - r.minimum) * k / 100.0;
                double plain;
                ASSERT_TRUE(SliderToPlain(p, s, plain));
                // The logarithm and its inverse round, so a tiny error is allowed. It grows with
                // the size of the value, because plain values reach far beyond the 0 to 1 of a
                // position.
                EXPECT_NEAR(PlainToSlider(p, plain), s, 1e-12 * std::max(1.0, std::fabs(s)));
            }
        }
    }
    EXPECT_DOUBLE_EQ(SliderOf(kParams[eParamMidHiTune]).defaultValue, at4000);
}

TEST(Description, TextsRoundTripWhateverTheLocale)
{
    struct Case {
        std::uint32_t index;
        double plain;
        const char* text;
    };
    // Continuous values show one decimal, so 1234.56 reads 1234.6 and -23.96 reads -24.0. Negative
    // zero must lose its sign in the text.
    const std::vector<Case> cases = {
        {eParamFilterType, 0, "Lowpass"},     {eParamFilterType, 1, "Highpass"}, {eParamOrder, 2, "2"},
        {eParamOrder, 4, "4"},                {eParamOrder, 6, "6"},             {eParamFilterMode, 0, "Bypass"},
        {eParamFilterMode, 2, "Post"},        {eParamMidHiTune, 4000, "4000.0 Hz"},
        {eParamMidHiTune, 1234.56, "1234.6 Hz"}, {eParamOddHarmonics, 18, "18.0 %"}, {eParamAudition, 1, "On"},
        {kBypassId, 0, "Off"},                {kOutputId, -6, "-6.0 dB"},        {kOutputId, 12, "12.0 dB"},
        {kOutputId, -0.0, "0.0 dB"},          {kOutputId, -23.96, "-24.0 dB"},
    };
    // A host may run with a decimal comma.
    const char* locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // If the locale is not installed, setlocale returns null and changes nothing, and the loop
    // then runs with the decimal point of the current locale.
    for (const Case& c : cases) {
        const ParamDesc& p = kControls[c.index];
        char text[32];
        ASSERT_TRUE(PlainToText(p, c.plain, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        double back = -1;
        ASSERT_TRUE(TextToPlain(p, text, back)) << text;
        // One decimal is shown, so reading the text back may miss the value by up to half of the
        // last digit, 0.05.
        EXPECT_NEAR(back, c.plain, 0.05) << text;
    }
    // The locale belongs to the whole process, so it is put back before the typed texts and later
    // tests run.
    if (locale) std::setlocale(LC_NUMERIC, "C");

    struct Typed {
        std::uint32_t index;
        const char* text;
        bool accepted;
        double plain;
    };
    // Typed texts ignore case and surrounding blanks, and "k" multiplies by 1000. A number then
    // goes through the usual limits: "5 Hz" becomes 20, "-40 dB" becomes -24, and "5" for Order
    // snaps to 6. A unit that belongs to another control, a doubled sign or "nan" is refused.
    const std::vector<Typed> typed = {
        {eParamFilterType, "lowpass", true, 0}, {eParamFilterType, " HIGHPASS ", true, 1},
        {eParamFilterMode, "pre", true, 1},     {eParamMidHiTune, "3 kHz", true, 3000},
        {eParamMidHiTune, "2.5k", true, 2500},  {eParamMidHiTune, "440", true, 440},
        {eParamMidHiTune, "5 Hz", true, 20},    {eParamMidHiTune, "loud", false, 0},
        {eParamOddHarmonics, "25 %", true, 25}, {eParamOddHarmonics, "25 Hz", false, 0},
        {eParamOrder, "5", true, 6},            {eParamOrder, "", false, 0},
        {eParamAudition, "off", true, 0},       {eParamProcess, "nan", false, 0},
        {eParamOrder, "4", true, 4},            {eParamMidHiTune, "4 kHz", true, 4000},
        {eParamMidHiTune, "4000 Hz", true, 4000}, {kOutputId, "+6 dB", true, 6},
        {kOutputId, "-6", true, -6},            {kOutputId, "+-6", false, 0},
        {kOutputId, "6 %", false, 0},           {kOutputId, "-40 dB", true, -24},
        {kBypassId, "On", true, 1},             {eParamOddHarmonics, "+25 %", true, 25},
    };
    for (const Typed& t : typed) {
        SCOPED_TRACE(t.text);
        double plain = -1;
        EXPECT_EQ(TextToPlain(kControls[t.index], t.text, plain), t.accepted);
        if (t.accepted) {
            EXPECT_DOUBLE_EQ(plain, t.plain);
        }
    }
    // Four bytes hold three characters and the terminator: a text that is too long is cut and
    // still reported as written. With size 0 there is no room even for the terminator, so the call
    // fails.
    char tiny[4];
    ASSERT_TRUE(PlainToText(kParams[eParamFilterType], 1, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "Hig");
    EXPECT_FALSE(PlainToText(kParams[eParamFilterType], 1, tiny, 0));
}

TEST(Description, PresetsAreValidDistinctAndFoundByKeyOrName)
{
    for (const Preset& preset : kPresets) {
        SCOPED_TRACE(preset.key);
        for (const ParamDesc& p : kParams) {
            double valid;
            ASSERT_TRUE(ValidPlain(p, preset.setting.values[p.index], valid));
            // ValidPlain would clamp or snap an unsuitable value, so equality proves that the
            // preset was already in range and on a step.
            EXPECT_EQ(valid, preset.setting.values[p.index]) << p.symbol;
        }
        // Comparing addresses also shows the keys to be distinct: with two equal keys, one lookup
        // would return the other preset's entry. The name lookup below does the same for names.
        EXPECT_EQ(FindPreset(preset.key), &preset);
        // The copy puts the name at another address, so the lookup has to compare characters, not
        // pointers.
        EXPECT_EQ(FindPreset(std::string(preset.name).c_str()), &preset);
    }
    // The demo's bright setting: Mid-Hi-Tune 0.12 at 48 kHz, Order 0.5, Even
    // 0.4, Odd 0.5, Process 0.6.
    const Preset* bright = FindPreset("BRIGHT");
    // The pointer is dereferenced next, so the test must stop here if the preset is missing.
    ASSERT_NE(bright, nullptr);
    EXPECT_EQ(FilterValue(kParams[eParamMidHiTune], static_cast<float>(bright->setting.values[eParamMidHiTune]), 48000.0f),
              0.12f);
    EXPECT_EQ(FindPreset("nonesuch"), nullptr);
    EXPECT_EQ(FindPreset(nullptr), nullptr);
    EXPECT_EQ(FindParam("tune"), &kParams[eParamMidHiTune]);
    EXPECT_EQ(FindParam("enabled"), nullptr);
}

// The README's table of plain values is written by hand; it must say what
// the description says.
std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::stringstream in(row);
    // "| a | b |" yields an empty text, "a" and "b": the bar at the end adds no further cell, and
    // so column n of the table is out[n]. A cell of blanks alone has no first character to trim
    // from and becomes an empty string.
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out; // out[0] is the text before the first bar
}

// Drops any fraction, so it suits only limits, defaults and steps that are whole numbers.
std::string whole(double v)
{
    return std::to_string(static_cast<long>(v));
}

// Collects the rows of one README section by symbol, then rebuilds each expected cell from the
// description and compares the texts exactly, spacing and dashes included.
TEST(Description, ReadmeTablesSayWhatTheDescriptionSays)
{
    std::ifstream file(ORBASIL_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file) << "README.md not found";
    std::map<std::string, std::vector<std::string>> rows; // by the symbol cell
    std::string text, line;
    bool inTable = false;
    while (std::getline(file, line)) {
        // The whole text is kept because the preset rows are searched for at the end, outside the
        // parameter section.
        text += line + "\n";
        // Each second-level heading sets the flag anew, so the next section's heading ends the
        // table and rows of other tables are not picked up.
        if (line.rfind("## ", 0) == 0) inTable = line == "## Parameters in plain units: LV2 and CLAP";
        if (inTable && line.rfind("| ", 0) == 0) {
            const std::vector<std::string> c = cells(line);
            // More than three cells are needed before c[3] can be read. The header row may be
            // stored too, which is harmless, as it matches no symbol in backquotes.
            if (c.size() > 3) rows[c[3]] = c;
        }
    }
    for (const ParamDesc& p : kControls) {
        if (p.index == kBypassId) continue; // its row tells LV2's inverted port apart
        SCOPED_TRACE(p.symbol);
        const std::string key = std::string("`") + p.symbol + "`";
        // This must come before rows[key], which would otherwise insert an empty row for a missing
        // symbol.
        ASSERT_EQ(rows.count(key), 1u);
        const std::vector<std::string>& c = rows[key];
        // The checks below read up to c[8], so nine cells, counting the empty one before the first
        // bar, must exist.
        ASSERT_GE(c.size(), 9u);
        // The filter's own controls occupy consecutive LV2 ports from kLv2FirstControl in id
        // order; the output has a port of its own outside that formula.
        EXPECT_EQ(c[1], std::to_string(p.index == kOutputId ? kLv2Output : kLv2FirstControl + p.index)) << "LV2 port";
        EXPECT_EQ(c[2], std::to_string(p.index)) << "CLAP id";
        EXPECT_EQ(c[4], p.name);
        std::string range;
        if (p.steps > 0) {
            // A label that is its value's number is shown once.
            for (int k = 0; k <= p.steps; ++k) {
                const std::string value = whole(p.minimum + k * (p.maximum - p.minimum) / p.steps);
                const std::string label = p.labels ? p.labels[k] : value;
                // Order's labels equal their numbers and give "2, 4, 6", while Filter Type gives
                // "Lowpass 0, Highpass 1".
                range += (k ? ", " : "") + (label == value ? value : label + " " + value);
            }
        } else {
            // The output control, for example, gives "-24 … 12 dB".
            range = whole(p.minimum) + " … " + whole(p.maximum) + " " + p.unit + (p.logarithmic ? ", logarithmic" : "");
        }
        EXPECT_EQ(c[5], range);
        EXPECT_EQ(c[6], whole(p.defaultValue));
        EXPECT_EQ(c[7], p.steps > 0 ? std::to_string(p.steps) : "–");
        const SliderRange slider = SliderOf(p);
        // The column names what a CLAP host sees: Order reads "step 0 … 2", the tune "position 0 …
        // 1", and the remaining continuous controls keep their plain value.
        EXPECT_EQ(c[8], p.steps > 0        ? "step 0 … " + whole(slider.maximum)
                        : p.logarithmic ? std::string("position 0 … 1")
                                        : std::string("plain"))
            << "CLAP value";
    }
    // Only the start of each preset's row is looked for, its name and key; the values in that row
    // are not compared.
    for (const Preset& preset : kPresets)
        EXPECT_NE(text.find(std::string("| ") + preset.name + " (`" + preset.key + "`) |"), std::string::npos) << preset.key;
}

} // namespace
