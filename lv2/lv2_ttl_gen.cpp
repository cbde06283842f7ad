// Writes the bundle's Turtle from the one description: manifest.ttl,
// orbasil.ttl (plug-in, ports), presets.ttl and ui.ttl (the editor). Built
// from the same sources as the plug-in and run at build time, so the bundle
// cannot drift from it.
//
//   lv2_ttl_gen OUT_DIR BINARY_NAME UI_BINARY_NAME
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "description.h"
#include "lv2_ports.h"

namespace {

using namespace orbasil;

std::string number(double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    return std::string(buffer, r.ptr);
}

// A Turtle string literal.
std::string quoted(const char* text)
{
    std::string s = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') s += '\\';
        s += *c;
    }
    return s + "\"";
}

// Always with a point: lilv restores a decimal as a float port value, an
// integer literal as an int.
std::string decimal(double v)
{
    std::string s = number(v);
    return s.find('.') == std::string::npos ? s + ".0" : s;
}

std::string presetUri(const Preset& p)
{
    return std::string(kIdentity.lv2Uri) + "#preset-" + p.key;
}

const char kPrefixes[] = "@prefix atom:   <http://lv2plug.in/ns/ext/atom#> .\n"
                         "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
                         "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
                         "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
                         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                         "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
                         "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                         "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix rsz:    <http://lv2plug.in/ns/ext/resize-port#> .\n"
                         "@prefix ui:     <http://lv2plug.in/ns/extensions/ui#> .\n"
                         "@prefix bufsz:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                         "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
                         "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n";

const char kHeader[] = "# Generated from the plug-in's description at build time; do not edit.\n";

std::string uiUri()
{
    return std::string(kIdentity.lv2Uri) + "#ui";
}

struct MeterName {
    const char* symbol;
    const char* name;
    const char* comment;
};

MeterName meterName(int side, int kind, int channel)
{
    static const char* const symbols[2][2][2] = {{{"in_peak_l", "in_peak_r"}, {"in_rms_l", "in_rms_r"}},
                                                 {{"out_peak_l", "out_peak_r"}, {"out_rms_l", "out_rms_r"}}};
    static const char* const names[2][2][2] = {{{"In Peak L", "In Peak R"}, {"In RMS L", "In RMS R"}},
                                               {{"Out Peak L", "Out Peak R"}, {"Out RMS L", "Out RMS R"}}};
    static const char* const comments[2][2] = {
        {"Largest input sample since the last reading, linear, while the editor is open",
         "Input RMS since the last reading, linear, while the editor is open"},
        {"Largest output sample since the last reading, linear, while the editor is open",
         "Output RMS since the last reading, linear, while the editor is open"}};
    return {symbols[side][kind][channel], names[side][kind][channel], comments[side][kind]};
}

std::string manifest(const std::string& binary, const std::string& uiBinary)
{
    std::ostringstream o;
    o << kHeader << kPrefixes << "\n<" << kIdentity.lv2Uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
      << "> ;\n\trdfs:seeAlso <orbasil.ttl> ;\n\tui:ui <" << uiUri() << "> .\n";
    o << "\n<" << uiUri() << ">\n\ta ui:X11UI ;\n\tlv2:binary <" << uiBinary << "> ;\n\trdfs:seeAlso <ui.ttl> .\n";
    for (const Preset& p : kPresets)
        o << "\n<" << presetUri(p) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kIdentity.lv2Uri
          << "> ;\n\trdfs:label " << quoted(p.name) << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
    return o.str();
}

void audioPort(std::ostream& o, std::uint32_t index, const char* symbol, const char* name, bool input,
               const char* comment)
{
    const char* group = input ? "in" : "out";
    o << "\t\ta lv2:AudioPort , " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "\t\tlv2:index " << index << " ;\n\t\tlv2:symbol " << quoted(symbol) << " ;\n\t\tlv2:name " << quoted(name)
      << " ;\n\t\trdfs:comment " << quoted(comment) << " ;\n\t\tpg:group <" << kIdentity.lv2Uri << "#" << group
      << "> ;\n\t\tlv2:designation " << (index % 2 == 0 ? "pg:left" : "pg:right") << "\n";
}

void controlPort(std::ostream& o, std::uint32_t index, const ParamDesc& p)
{
    o << "\t\ta lv2:ControlPort , lv2:InputPort ;\n\t\tlv2:index " << index
      << " ;\n\t\tlv2:symbol " << quoted(p.symbol) << " ;\n\t\tlv2:name " << quoted(p.name)
      << " ;\n\t\trdfs:comment " << quoted(p.description) << " ;\n\t\tlv2:minimum " << number(p.minimum)
      << " ;\n\t\tlv2:maximum " << number(p.maximum) << " ;\n\t\tlv2:default " << number(p.defaultValue);
    if (std::string(p.unit) == "Hz") o << " ;\n\t\tunits:unit units:hz";
    if (std::string(p.unit) == "%") o << " ;\n\t\tunits:unit units:pc";
    if (std::string(p.unit) == "dB") o << " ;\n\t\tunits:unit units:db";
    if (p.conversion == Conversion::Toggle)
        o << " ;\n\t\tlv2:portProperty lv2:toggled";
    else if (p.steps > 0)
        o << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration";
    if (p.logarithmic) o << " ;\n\t\tlv2:portProperty pprops:logarithmic";
    if (p.steps > 0) {
        o << " ;\n\t\tlv2:scalePoint ";
        const double step = (p.maximum - p.minimum) / p.steps;
        for (int k = 0; k <= p.steps; ++k) {
            const double v = p.minimum + k * step;
            const std::string label = p.labels ? p.labels[k] : number(v);
            o << (k ? " , " : "") << "[ rdfs:label " << quoted(label.c_str()) << " ; rdf:value " << number(v) << " ]";
        }
    }
    o << "\n";
}

// The editor's ports: its requests in, the tapped frames and levels out.
void editorPorts(std::ostream& o)
{
    o << "\t] , [\n\t\ta atom:AtomPort , lv2:InputPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
      << "\t\tatom:supports atom:Bool ;\n\t\tlv2:index " << kLv2EditorIn
      << " ;\n\t\tlv2:symbol \"editor_in\" ;\n\t\tlv2:name \"Editor In\" ;\n"
      << "\t\trdfs:comment \"The editor's requests: true opens the tap, and again at least every "
      << number(kLv2TapKeepAlive) << " s; false closes it\" ;\n\t\tlv2:portProperty lv2:connectionOptional , pprops:notOnGUI\n";
    o << "\t] , [\n\t\ta atom:AtomPort , lv2:OutputPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
      << "\t\tatom:supports atom:Vector , atom:Double ;\n\t\trsz:minimumSize " << kLv2EditorOutSize << " ;\n\t\tlv2:index "
      << kLv2EditorOut << " ;\n\t\tlv2:symbol \"editor_out\" ;\n\t\tlv2:name \"Editor Out\" ;\n"
      << "\t\trdfs:comment \"For the editor: the sample rate, then tapped frames as vectors of floats, input L "
      << "and R then output L and R, planar\" ;\n\t\tlv2:portProperty lv2:connectionOptional , pprops:notOnGUI\n";
    for (int side = 0; side < 2; ++side)
        for (int kind = 0; kind < 2; ++kind)
            for (int c = 0; c < 2; ++c) {
                const MeterName m = meterName(side, kind, c);
                o << "\t] , [\n\t\ta lv2:ControlPort , lv2:OutputPort ;\n\t\tlv2:index "
                  << Lv2MeterPort(side, kind, c) << " ;\n\t\tlv2:symbol " << quoted(m.symbol) << " ;\n\t\tlv2:name "
                  << quoted(m.name) << " ;\n\t\trdfs:comment " << quoted(m.comment)
                  << " ;\n\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n\t\tlv2:default 0\n";
            }
}

// The editor: an X11 child of the host's window, driven by idle; it hears
// the levels and the tapped frames.
std::string ui()
{
    std::ostringstream o;
    o << kHeader << kPrefixes << "\n<" << uiUri() << ">\n\ta ui:X11UI ;\n"
      << "\tlv2:requiredFeature ui:parent , ui:idleInterface , urid:map ;\n"
      << "\tlv2:optionalFeature ui:touch , ui:resize , ui:noUserResize , opts:options ;\n"
      << "\tlv2:extensionData ui:idleInterface ;\n\topts:supportedOption ui:scaleFactor ;\n"
      << "\tui:portNotification [\n\t\tui:plugin <" << kIdentity.lv2Uri
      << "> ;\n\t\tlv2:symbol \"editor_out\" ;\n\t\tui:protocol atom:eventTransfer\n\t]";
    for (int side = 0; side < 2; ++side)
        for (int kind = 0; kind < 2; ++kind)
            for (int c = 0; c < 2; ++c)
                o << " , [\n\t\tui:plugin <" << kIdentity.lv2Uri << "> ;\n\t\tlv2:symbol "
                  << quoted(meterName(side, kind, c).symbol) << " ;\n\t\tui:protocol ui:floatProtocol\n\t]";
    o << " .\n";
    return o.str();
}

std::string plugin()
{
    const std::string uri = kIdentity.lv2Uri;
    std::ostringstream o;
    o << kHeader << kPrefixes;
    o << "\n<" << uri << "#in>\n\ta pg:StereoGroup , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n\trdfs:label \"Input\" .\n";
    o << "\n<" << uri << "#out>\n\ta pg:StereoGroup , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n"
      << "\trdfs:label \"Output\" ;\n\tpg:source <" << uri << "#in> .\n";
    o << "\n<" << uri << ">\n\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n\tdoap:name "
      << quoted(kIdentity.name) << " ;\n\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name "
      << quoted(kIdentity.vendor) << "\n\t] ;\n\trdfs:comment " << quoted(kIdentity.description)
      << " ;\n\tlv2:minorVersion " << kIdentity.lv2MinorVersion << " ;\n\tlv2:microVersion "
      << kIdentity.lv2MicroVersion << " ;\n"
      << "\tlv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map ;\n"
      << "\topts:supportedOption bufsz:maxBlockLength ;\n\tpg:mainInput <" << uri << "#in> ;\n\tpg:mainOutput <"
      << uri << "#out> ;\n\tlv2:port [\n";
    audioPort(o, kLv2InL, "in_l", "In L", true, "Left input");
    o << "\t] , [\n";
    audioPort(o, kLv2InR, "in_r", "In R", true, "Right input");
    o << "\t] , [\n";
    audioPort(o, kLv2OutL, "out_l", "Out L", false, "Left output");
    o << "\t] , [\n";
    audioPort(o, kLv2OutR, "out_r", "Out R", false, "Right output");
    for (const ParamDesc& p : kParams) {
        o << "\t] , [\n";
        controlPort(o, kLv2FirstControl + p.index, p);
    }
    o << "\t] , [\n\t\ta lv2:ControlPort , lv2:InputPort ;\n\t\tlv2:index " << kLv2Enabled
      << " ;\n\t\tlv2:symbol \"enabled\" ;\n\t\tlv2:name \"Enabled\" ;\n"
      << "\t\trdfs:comment \"Off: the dry input, crossfaded over 10 ms while the effect runs on\" ;\n"
      << "\t\tlv2:minimum 0 ;\n\t\tlv2:maximum 1 ;\n\t\tlv2:default 1 ;\n\t\tlv2:designation lv2:enabled ;\n"
      << "\t\tlv2:portProperty lv2:toggled\n\t] , [\n";
    controlPort(o, kLv2Output, kOutputParam);
    editorPorts(o);
    o << "\t] .\n";
    return o.str();
}

std::string presets()
{
    std::ostringstream o;
    o << kHeader << kPrefixes;
    for (const Preset& preset : kPresets) {
        o << "\n<" << presetUri(preset) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kIdentity.lv2Uri
          << "> ;\n\trdfs:label " << quoted(preset.name) << " ;\n\trdfs:comment " << quoted(preset.description)
          << " ;\n\tlv2:port ";
        for (const ParamDesc& p : kParams)
            o << (p.index ? " , " : "") << "[\n\t\tlv2:symbol " << quoted(p.symbol) << " ;\n\t\tpset:value "
              << decimal(preset.setting.values[p.index]) << "\n\t]";
        o << " .\n";
    }
    return o.str();
}

bool write(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) std::fprintf(stderr, "lv2_ttl_gen: cannot write %s\n", path.c_str());
    return static_cast<bool>(f);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: lv2_ttl_gen OUT_DIR BINARY_NAME UI_BINARY_NAME\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = write(dir + "/manifest.ttl", manifest(argv[2], argv[3])) &&
                    write(dir + "/orbasil.ttl", plugin()) && write(dir + "/presets.ttl", presets()) &&
                    write(dir + "/ui.ttl", ui());
    return ok ? 0 : 1;
}
