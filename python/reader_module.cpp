// lumoseek._reader: the reader's C interface for Python. One Reader per open file; samples come
// as NumPy arrays shaped (frames, channels). The Python side (lumoseek/__init__.py) gives it the
// shape of python3-soundfile's functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "reader/include/lumoseek_reader.h"

namespace py = pybind11;

namespace {

// Raised with the library's status text; `status` keeps the number (set on the Python side).
PyObject *ReaderError = nullptr;

[[noreturn]] void Fail(int status, const std::string &what) {
    py::object error = py::reinterpret_borrow<py::object>(ReaderError)(
        what + ": " + lumoseek_reader_status_text(status));
    error.attr("status") = status;
    PyErr_SetObject(ReaderError, error.ptr());
    throw py::error_already_set();
}

class Reader {
public:
    explicit Reader(const std::string &path) : path_(path) {
        int status;
        {
            py::gil_scoped_release unlocked;
            status = lumoseek_reader_open(path.c_str(), &reader_);
        }
        if (status != LUMOSEEK_OK) Fail(status, path);
        lumoseek_reader_info(reader_, &info_);
    }
    ~Reader() { lumoseek_reader_close(reader_); }

    void Close() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> held(lock_);
        lumoseek_reader_close(reader_);
        reader_ = nullptr;
    }
    bool Closed() const { return reader_ == nullptr; }

    py::dict Info() const {
        py::dict info;
        info["samplerate"] = info_.sample_rate;
        info["channels"] = info_.channels;
        info["frames"] = info_.length;
        info["has_index_file"] = info_.has_index_file != 0;
        info["frames_from"] = info_.frames_from == LUMOSEEK_FRAMES_INDEX_FILE
                                  ? "index file"
                                  : (info_.frames_from == LUMOSEEK_FRAMES_SCAN ? "scan"
                                                                              : "arithmetic");
        info["mpeg_version"] = info_.mpeg_version == 10 ? "1" : (info_.mpeg_version == 20 ? "2" : "2.5");
        info["layer"] = info_.layer;
        info["samples_per_frame"] = info_.samples_per_frame;
        info["start_delay"] = info_.start_delay;
        info["end_padding"] = info_.end_padding_applied;
        return info;
    }

    // Samples [first, first + count) clipped to the stream, as an array of `format`
    // (a lumoseek_sample_format), shaped (frames, channels).
    template <typename Sample>
    py::array_t<Sample> Read(uint64_t first, uint64_t count, int format) {
        if (!reader_) throw py::value_error("I/O operation on closed file");
        if (first > info_.length) Fail(LUMOSEEK_ERR_RANGE, path_);
        if (count > info_.length - first) count = info_.length - first;
        py::array_t<Sample> data({(py::ssize_t)count, (py::ssize_t)info_.channels});
        Sample *out = data.mutable_data();
        uint64_t got = 0;
        int status;
        {
            // Decoding runs without the interpreter's lock, so other Python threads go on; the
            // reader's own lock keeps two of them out of one decoder.
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> held(lock_);
            status = reader_ ? lumoseek_reader_read(reader_, first, count, format, out, &got)
                             : LUMOSEEK_ERR_ARGUMENT;
        }
        if (status != LUMOSEEK_OK) Fail(status, path_);
        return data;
    }

private:
    std::string path_;
    std::mutex lock_;
    lumoseek_reader *reader_ = nullptr;
    lumoseek_info info_{};
};

}  // namespace

PYBIND11_MODULE(_reader, module) {
    module.doc() = "Exact decoded audio from any position of an MP3 file (liblumoseek, libmpg123).";
    ReaderError = PyErr_NewExceptionWithDoc(
        "lumoseek.LumoseekError",
        "A file could not be opened or read; the message carries the library's status text, "
        "`status` its number.",
        PyExc_RuntimeError, nullptr);
    module.attr("LumoseekError") = py::handle(ReaderError);
    py::class_<Reader>(module, "Reader")
        .def(py::init<const std::string &>(), py::arg("path"))
        .def("info", &Reader::Info)
        .def("read_int16",
             [](Reader &reader, uint64_t first, uint64_t count) {
                 return reader.Read<int16_t>(first, count, LUMOSEEK_INT16);
             },
             py::arg("first"), py::arg("count"))
        .def("read_float32",
             [](Reader &reader, uint64_t first, uint64_t count) {
                 return reader.Read<float>(first, count, LUMOSEEK_FLOAT32);
             },
             py::arg("first"), py::arg("count"))
        .def("close", &Reader::Close)
        .def_property_readonly("closed", &Reader::Closed);
}
