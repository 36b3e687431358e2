#pragma once

#include <sonaveradsp/Module.h>

#include <sonaveracpp/String.h>

#include <functional>
#include <map>
#include <memory>

namespace Morvex
{

// Turns a module type name of the chain configuration into a new module of the class registered
// for it. The one place that lists the library's module vocabulary; the table is filled when
// the factory is first used and never changes afterwards, so lookups need no lock.
class ModuleFactory
{
public:
    using Constructor = std::function<std::unique_ptr<Module>(const Tools::String &id)>;

    // The process-wide factory, made on first use (from any thread).
    static ModuleFactory &get();
    virtual ~ModuleFactory();
    ModuleFactory(const ModuleFactory &) = delete;
    ModuleFactory &operator=(const ModuleFactory &) = delete;

    // A new module of that type with that id, its type name set; empty for a type that is not
    // registered (names compare byte-wise, case-sensitively). What the module's constructor
    // throws passes through.
    std::unique_ptr<Module> createModule(const Tools::String &type, const Tools::String &id) const;

private:
    ModuleFactory();

    template <typename T> void registerModule(const Tools::String &type);

    std::map<Tools::String, Constructor> m_constructors;
};

} // namespace Morvex
