/*
 * Turns catalogue message keys into printed lines in the object's language: say and say_field
 * gather named fields into keyword arguments, say_fields translates the key, and print_line writes
 * it. translate uses a host's replacement of _t when override_of finds one, and otherwise formats
 * the catalogue text itself. PythonSink offers the same path to core code, taking the GIL around
 * each call.
 */
#include "python/servodeck/printing.hpp"

#include <string>

#include "core/messages/message_catalogue.hpp"
#include "python/common/gil_release.hpp"
#include "python/servodeck/convert.hpp"
#include "python/servodeck/module_state.hpp"
#include "python/servodeck/overrides.hpp"

namespace velmora::servodeck {

// Two tables keyed by the same catalogue keys, one per language, under "zh" and "en".
py::dict build_translations() {
    py::dict zh;
    py::dict en;
    for (const core::CatalogueEntry& entry : core::message_catalogue()) {
        const py::str key(std::string(entry.key));
        zh[key] = py::str(std::string(entry.zh));
        en[key] = py::str(std::string(entry.en));
    }
    py::dict translations;
    translations["zh"] = zh;
    translations["en"] = en;
    return translations;
}

py::str translate(py::handle self, py::handle key, const py::dict& kwargs) {
    if (const py::object host = override_of(self, Own::translate)) {
        // The host's result is passed through str, so a non-string return still prints.
        return py::str(glue::call_python(host, py::make_tuple(key), kwargs));
    }
    return own_translation(self, key, kwargs);
}

py::str own_translation(py::handle self, py::handle key, const py::dict& kwargs) {
    const py::object lang = self.attr("lang");
    const py::object table = module_global("_core_translations")[lang];
    // A key the table lacks is formatted as its own text; str.format raises on a named placeholder
    // that kwargs does not supply.
    const py::object text = table.attr("get")(key, key);
    return text.attr("format")(**kwargs);
}

void print_line(const py::str& text) {
    py::dict kwargs;
    // The newline is appended to the text and end is cleared, so print gets the text and its line
    // break as one string.
    kwargs["end"] = py::str("");
    // Writing may hand the GIL on: see call_python.
    glue::call_python(py::module_::import("builtins").attr("print"),
                      py::make_tuple(text + py::str("\n")), kwargs);
}

py::str key_text(core::MessageKey key) {
    const std::string_view name = core::catalogue_entry(key).key;
    return py::str(name.data(), name.size());
}

void say_fields(py::handle self, core::MessageKey key, const py::dict& fields) {
    print_line(translate(self, key_text(key), fields));
}

void say(py::handle self, core::MessageKey key, const core::MessageArgs& args) {
    py::dict kwargs;
    for (const auto& [name, value] : args) kwargs[py::str(std::string(name))] = to_python(value);
    say_fields(self, key, kwargs);
}

void say_field(py::handle self, core::MessageKey key, const char* field, const py::object& value) {
    py::dict kwargs;
    kwargs[field] = value;
    say_fields(self, key, kwargs);
}

void PythonSink::say(core::MessageKey key, const core::MessageArgs& args) {
    const glue::HeldGil gil;
    servodeck::say(self_, key, args);
}

void PythonSink::say_text(const std::string& text) {
    const glue::HeldGil gil;
    print_line(py::str(text));
}

// Only the exact string "en" selects English; any other lang, None included, falls back to
// Chinese.
core::Language language_of(py::handle self) {
    return py::str(self.attr("lang")).equal(py::str("en")) ? core::Language::English
                                                           : core::Language::Chinese;
}

core::Language PythonSink::language() {
    const glue::HeldGil gil;
    return language_of(self_);
}

}  // namespace velmora::servodeck
