// Writes the bundle's Turtle from the one description: manifest.ttl,
// orbasil.ttl (plug-in, ports) and presets.ttl. Built from the same sources
// as the plug-in and run at build time, so the bundle cannot drift from it.
//
//   lv2_ttl_gen OUT_DIR BINARY_NAME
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

const char kPrefixes[] = "@prefix doap:   <http://usefulinc.com/ns/doap#> .\n"
                         "@prefix foaf:   <http://xmlns.com/foaf/0.1/> .\n"
                         "@prefix lv2:    <http://lv2plug.in/ns/lv2core#> .\n"
                         "@prefix opts:   <http://lv2plug.in/ns/ext/options#> .\n"
                         "@prefix pg:     <http://lv2plug.in/ns/ext/port-groups#> .\n"
                         "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                         "@prefix pset:   <http://lv2plug.in/ns/ext/presets#> .\n"
                         "@prefix rdf:    <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                         "@prefix rdfs:   <http://www.w3.org/2000/01/rdf-schema#> .\n"
                         "@prefix bufsz:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
                         "@prefix units:  <http://lv2plug.in/ns/extensions/units#> .\n"
                         "@prefix urid:   <http://lv2plug.in/ns/ext/urid#> .\n";

const char kHeader[] = "# Generated from the plug-in's description at build time; do not edit.\n";

std::string manifest(const std::string& binary)
{
    std::ostringstream o;
    o << kHeader << kPrefixes << "\n<" << kIdentity.lv2Uri << ">\n\ta lv2:Plugin ;\n\tlv2:binary <" << binary
      << "> ;\n\trdfs:seeAlso <orbasil.ttl> .\n";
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
    if (argc != 3) {
        std::fprintf(stderr, "usage: lv2_ttl_gen OUT_DIR BINARY_NAME\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool ok = write(dir + "/manifest.ttl", manifest(argv[2])) && write(dir + "/orbasil.ttl", plugin()) &&
                    write(dir + "/presets.ttl", presets());
    return ok ? 0 : 1;
}
