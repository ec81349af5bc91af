// Message texts: catalogue templates filled by the object's `_t` (message_catalogue.hpp says
// why), every text printed through Python's print so that redirection and capture work.
#pragma once

#include <pybind11/pybind11.h>

#include "core/messages/messages.hpp"

namespace velmora::servodeck {

namespace py = pybind11;

// The catalogue as Python sees it: {"zh": {...}, "en": {...}}, keys in order.
py::dict build_translations();

// The text of `key` as the object's `_t` gives it: the host's own `_t` where
// it has replaced it, else the template in `self`'s language, filled with `kwargs`.
py::str translate(py::handle self, py::handle key, const py::dict& kwargs);
// Our own `_t`: the template of `key` in `self`'s language, filled with `kwargs`.
py::str own_translation(py::handle self, py::handle key, const py::dict& kwargs);

// One line on standard output, written at once so that lines from several
// threads never interleave. Caller holds the GIL.
void print_line(const py::str& text);

// The language of the system's own texts for `self`: English when its `lang` is "en", else
// Chinese. Caller holds the GIL.
core::Language language_of(py::handle self);

void say(py::handle self, core::MessageKey key, const core::MessageArgs& args = {});
// The catalogue key of `key`, as a host's `_t` receives it.
py::str key_text(core::MessageKey key);
// `key`'s text with fields whose values are Python objects, each shown as the
// host shows it (a fraction, an elapsed time, an exception's text, a list).
void say_fields(py::handle self, core::MessageKey key, const py::dict& fields);
void say_field(py::handle self, core::MessageKey key, const char* field, const py::object& value);

// Delivers the core's messages for one controller object; callable from any
// thread, with or without the GIL.
class PythonSink final : public core::MessageSink {
public:
    explicit PythonSink(PyObject* self) : self_(self) {}
    void say(core::MessageKey key, const core::MessageArgs& args) override;
    void say_text(const std::string& text) override;
    core::Language language() override;

private:
    PyObject* self_;  // borrowed: the sink lives inside the object it speaks for
};

}  // namespace velmora::servodeck
