#pragma once
// Small ONNX models for the interpreter's tests, built with libonnx's protobuf classes and
// written to a file: graph inputs and outputs, initializers (raw or in the typed fields) and
// nodes with attributes. Deliberately broken models are made by editing the proto afterwards.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <onnx/onnx_pb.h>
#include <string>
#include <utility>
#include <vector>

#include "inference/onnx/Sitzung.h"

namespace tessora::onnx::test {

inline std::filesystem::path neuerOrdner(const std::string& name) {
    std::string muster = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(muster.data())) return {};
    return muster;
}

class ModellBau {
public:
    explicit ModellBau(std::int64_t opset = 17) {
        m_modell.set_ir_version(8);
        auto* import = m_modell.add_opset_import();
        import->set_domain("");
        import->set_version(opset);
    }

    ::onnx::ModelProto& proto() { return m_modell; }
    ::onnx::GraphProto& graph() { return *m_modell.mutable_graph(); }

    // A dimension of -1 is left symbolic; no dimensions at all leaves the shape undeclared.
    ModellBau& eingabe(const std::string& name, int typ, std::vector<std::int64_t> form,
                       bool mitForm = true) {
        beschreibe(graph().add_input(), name, typ, form, mitForm);
        return *this;
    }
    ModellBau& ausgabe(const std::string& name, int typ = ::onnx::TensorProto::FLOAT) {
        beschreibe(graph().add_output(), name, typ, {}, false);
        return *this;
    }

    ::onnx::TensorProto& initializer(const std::string& name, std::vector<std::int64_t> form,
                                     const std::vector<float>& werte, bool roh = true) {
        auto* t = graph().add_initializer();
        t->set_name(name);
        t->set_data_type(::onnx::TensorProto::FLOAT);
        for (auto d : form) t->add_dims(d);
        if (roh) t->set_raw_data(std::string(reinterpret_cast<const char*>(werte.data()),
                                             werte.size() * sizeof(float)));
        else for (float w : werte) t->add_float_data(w);
        return *t;
    }
    ::onnx::TensorProto& initializer(const std::string& name, std::vector<std::int64_t> form,
                                     const std::vector<std::int64_t>& werte) {
        auto* t = graph().add_initializer();
        t->set_name(name);
        t->set_data_type(::onnx::TensorProto::INT64);
        for (auto d : form) t->add_dims(d);
        for (auto w : werte) t->add_int64_data(w);
        return *t;
    }

    ::onnx::NodeProto& knoten(const std::string& typ, std::initializer_list<std::string> ein,
                              std::initializer_list<std::string> aus) {
        auto* k = graph().add_node();
        k->set_op_type(typ);
        k->set_name(typ + std::to_string(graph().node_size()));
        for (const auto& e : ein) k->add_input(e);
        for (const auto& a : aus) k->add_output(a);
        return *k;
    }

    static void attribut(::onnx::NodeProto& k, const std::string& name, std::int64_t wert) {
        auto* a = k.add_attribute();
        a->set_name(name);
        a->set_type(::onnx::AttributeProto::INT);
        a->set_i(wert);
    }
    static void attribut(::onnx::NodeProto& k, const std::string& name,
                         const std::vector<std::int64_t>& werte) {
        auto* a = k.add_attribute();
        a->set_name(name);
        a->set_type(::onnx::AttributeProto::INTS);
        for (auto w : werte) a->add_ints(w);
    }
    static void attribut(::onnx::NodeProto& k, const std::string& name, const std::string& wert) {
        auto* a = k.add_attribute();
        a->set_name(name);
        a->set_type(::onnx::AttributeProto::STRING);
        a->set_s(wert);
    }

    std::filesystem::path schreibe(const std::filesystem::path& pfad) const {
        std::ofstream aus(pfad, std::ios::binary | std::ios::trunc);
        m_modell.SerializeToOstream(&aus);
        return pfad;
    }

private:
    static void beschreibe(::onnx::ValueInfoProto* info, const std::string& name, int typ,
                           const std::vector<std::int64_t>& form, bool mitForm) {
        info->set_name(name);
        auto* tt = info->mutable_type()->mutable_tensor_type();
        tt->set_elem_type(typ);
        if (!mitForm) return;
        auto* shape = tt->mutable_shape();
        for (auto d : form) {
            auto* dim = shape->add_dim();
            if (d >= 0) dim->set_dim_value(d);
            else dim->set_dim_param("n");
        }
    }

    ::onnx::ModelProto m_modell;
};

inline int onnxTyp(ElementTyp typ) {
    switch (typ) {
    case ElementTyp::float32: return ::onnx::TensorProto::FLOAT;
    case ElementTyp::int32: return ::onnx::TensorProto::INT32;
    case ElementTyp::int64: return ::onnx::TensorProto::INT64;
    case ElementTyp::boolean: return ::onnx::TensorProto::BOOL;
    }
    return 0;
}

// One node over the given inputs (graph inputs of their types and shapes); returns output "y".
inline base::Expected<Tensor, OnnxFehler> rechneKnoten(
    const std::string& typ, const std::vector<std::pair<std::string, Tensor>>& eingaben,
    const std::function<void(::onnx::NodeProto&)>& attribute = {}, int faeden = 2,
    std::int64_t opset = 17) {
    ModellBau bau(opset);
    Eingaben werte;
    auto& k = bau.knoten(typ, {}, {"y"});
    for (const auto& [name, t] : eingaben) {
        k.add_input(name);
        if (name.empty()) continue;
        bau.eingabe(name, onnxTyp(t.typ()), t.form());
        werte.emplace(name, t);
    }
    if (attribute) attribute(k);
    bau.ausgabe("y");
    const auto ordner = neuerOrdner("onnx-knoten");
    auto sitzung = Sitzung::lade(bau.schreibe(ordner / "modell.onnx"), faeden);
    std::filesystem::remove_all(ordner);
    if (!sitzung) return base::unexpected(sitzung.error());
    return sitzung->lauf(werte, "y");
}

}  // namespace tessora::onnx::test
