// The module frame of the plug-ins: exports, registry value, Notify(111), factories, GUIDs.
#include "tests/frame/FrameTestUtil.h"
#include "tests/support/TimeScale.h"

#include "Public/frame/uHotIntf.h"
#include "platform/plexor/IniRegistry.h"
#include "platform/plexor/ModuleLoader.h"
#include "platform/plexor/Plexor.h"
#include "platform/win/IniFile.h"

#include <QLibrary>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace frametest;

namespace {

// Symbols the static linker defines in every shared object; not exports of ours.
const QSet<QString> LinkerMarkers = {"__bss_start", "_edata", "_end", "_init", "_fini"};

// Runs nm on the dynamic symbol table, keeps the last space-separated field of each line as the
// symbol name, drops the linker's own markers and sorts the result for comparison.
QStringList DefinedDynamicSymbols(const QString &file)
{
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", file});
    EXPECT_TRUE(nm.waitForFinished(mt::test::scaledMs(30000)));
    QStringList out;
    for (const QString &line : QString::fromLocal8Bit(nm.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QString name = line.section(' ', -1);
        if (LinkerMarkers.contains(name))
            continue;
#ifdef MT_SANITIZER_BUILD
        // Sanitizer builds export the typeinfo objects and names that their dynamic type
        // checks refer to, and the standard library's stand-in typeinfo of make_shared.
        if (name.startsWith("_ZTI") || name.startsWith("_ZTS") || name == "_ZZNSt19_Sp_make_shared_tag5_S_tiEvE5__tag")
            continue;
#endif
        out.append(name);
    }
    out.sort();
    return out;
}

// Loads the plug-in and calls its GetModuleClass entry; yields nullptr when the library fails to
// load or lacks the entry. The QLibrary going out of scope does not unload the library, so the
// returned class stays usable.
const TModuleClass *ModuleClassOf(const QString &module)
{
    QLibrary lib(BuiltModule(module));
    if (!lib.load())
        return nullptr;
    auto get = reinterpret_cast<const TModuleClass *(*)()>(lib.resolve("GetModuleClass"));
    return get ? get() : nullptr;
}

// Records the registry calls of the frame, in order; OpenKey and DeleteValue answer as told.
class RecordingRegistry : public IRegistry
{
public:
    // The answers that OpenKey and DeleteValue return, set per test case.
    bool openResult = true;
    bool deleteResult = true;
    // Every registry call in order, as text such as "OpenKey(key,true)".
    QStringList calls;
    bool OpenKey(const QString &Key, bool CanCreate) override
    {
        calls << QString("OpenKey(%1,%2)").arg(Key, CanCreate ? "true" : "false");
        return openResult;
    }
    bool DeleteValue(const QString &Name) override
    {
        calls << "DeleteValue(" + Name + ")";
        return deleteResult;
    }
    void WriteString(const QString &Name, const QString &Value) override { calls << "WriteString(" + Name + "," + Value + ")"; }
    void CloseKey() override { calls << "CloseKey()"; }
};

// A host form registry that only records the names it is given.
class RecordingClsRegister : public QObject, public IClsRegister
{
    Q_OBJECT
    Q_INTERFACES(IClsRegister)
public:
    // Registered form names in the order the module passed them.
    QStringList names;
    void RegisterForm(const QString &Name, const QMetaObject *FormClass) override
    {
        names << Name;
        // Each registration must come with a meta-object for the form class.
        EXPECT_NE(FormClass, nullptr) << Name.toStdString();
    }
    // The other host members do nothing; only RegisterForm matters to these tests.
    QWidget *ShowForm(const QString &, int, int) override { return nullptr; }
    QWidget *EmbedForm(const QString &, QWidget *, const QString &) override { return nullptr; }
    int GetFormIndex(const QString &) override { return -1; }
    void SendSavedMail(const QString &, int) override {}
    bool FindOpenForm(const QString &, int) override { return false; }
    void ShowStatusMsg(int, const QString &) override {}
    void ReceiveMail(const QString &) override {}
    void RefreshLinkers() override {}
    void ShowAlert(const QString &, const QString &, const QString &, int, int) override {}
    void ShowMainMenu(int, int) override {}
    void Reserved12() override {}
};

} // namespace

// For each catalogue module: exactly three exported names, the expected ABI version, and a class
// name equal to the module name.
TEST(PluginFrame, EveryPluginExportsExactlyTheThreeEntryPoints)
{
    const QStringList expected = {"GetModuleClass", "InstallModule", "UnInstallModule"};
    for (const auto &m : Catalogue()) {
        SCOPED_TRACE(m.module.toStdString());
        const QString file = BuiltModule(m.module);
        ASSERT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(DefinedDynamicSymbols(file), expected);
        const TModuleClass *cls = ModuleClassOf(m.module);
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->abiVersion, PlexorAbiVersion);
        EXPECT_EQ(QString::fromLatin1(cls->className), m.module);
    }
}

// Each interface id compiled into the code must equal the text in this table, character for
// character.
TEST(PluginFrame, InterfaceIdsMatchTheGuidTable)
{
    const std::vector<std::pair<const char *, const char *>> table = {
        {qobject_interface_iid<IClsRegister *>(), "{16AACD7D-7FCD-4C09-8D6A-4B0F462F7AC5}"},
        {qobject_interface_iid<IRegistry *>(), "{80140700-9F09-4FB1-B9B3-D4B987DDC04A}"},
        {qobject_interface_iid<IWaitMessage *>(), "{B5D75EE6-AA74-461F-817F-2944C4D7A2AE}"},
        {qobject_interface_iid<IBoxTree *>(), "{B28184CC-D1A8-4C2B-A76F-1CADA14325CE}"},
        {qobject_interface_iid<IGetLetterRoll *>(), "{0B2CCB01-D257-4777-B163-38D6A3DA8EF9}"},
        {qobject_interface_iid<IGlance *>(), "{78644F5F-8AA9-4477-8BD3-197EC0057664}"},
        {qobject_interface_iid<INewMail *>(), "{249A0B22-8B71-4206-AE03-46AE3EE0C059}"},
        {qobject_interface_iid<Iunwrap *>(), "{672FCC6B-05CB-4F0F-9D77-35460BD5D018}"},
        {qobject_interface_iid<IHelm *>(), "{149836CD-0473-4311-B48A-0FB1C30F1A52}"},
        {qobject_interface_iid<IModulesGetCustInof *>(), "{25654B2C-354F-4198-A782-4FD0940B5B1B}"},
        {qobject_interface_iid<IToolsMenu *>(), "{BA4FC6B3-01AC-4535-A872-0A6F0EE71CE2}"},
        {qobject_interface_iid<ICustCurrData *>(), "{CB81CA74-C0F4-469E-9A1C-41E668E80B45}"},
        {qobject_interface_iid<IClientGrove *>(), "{3F41392E-078B-4348-B6FA-0F87F062486A}"},
        {qobject_interface_iid<IPReceive *>(), "{E96DAC93-795B-4E85-956D-6F41B59C308D}"},
        {qobject_interface_iid<IImapSynMail *>(), "{C7D449B9-B823-4870-8F1B-BFED60917A1C}"},
        {qobject_interface_iid<IMailSend *>(), "{E8C1F274-61BD-421E-A575-542D17C128BC}"},
        {qobject_interface_iid<IMailPrint *>(), "{B07730CD-A72D-400B-86A9-993C715360D6}"},
        {qobject_interface_iid<IMailInputAddList *>(), "{9C141128-1F19-43A3-91AB-0EFD464D5370}"},
        {qobject_interface_iid<IEmlFileMime *>(), "{E050A250-A8FE-4CE8-9335-F91ABE42E9E7}"},
        {qobject_interface_iid<IDelMailFiles *>(), "{B6196952-C9FB-4005-9027-2FE55EFE4DFA}"},
        {qobject_interface_iid<IRecEaLinker *>(), "{7F6F63ED-8EF7-4DC3-8313-69FA56A62B02}"},
        {qobject_interface_iid<IMailOptions *>(), "{D28FCDF9-83E3-44EA-B6CA-EFAE16EDCE9F}"},
        {qobject_interface_iid<ISignedDecode *>(), "{32ECE88D-2ADA-4709-BCD6-1CA157C8FB62}"},
        {qobject_interface_iid<IReadReceiptTo *>(), "{1481F0B3-C2F1-4CBF-97BE-C37A780547A9}"},
        {qobject_interface_iid<IClassify *>(), "{DEE19158-A58A-47CF-A282-F4787092F382}"},
    };
    for (const auto &[compiled, listed] : table)
        EXPECT_STREQ(compiled, listed);
    // The two interfaces sharing one GUID reach it through their common base.
    static_assert(std::is_base_of_v<ICustCurrData, IClientCard>);
    static_assert(std::is_base_of_v<ICustCurrData, IClientRoll>);
}

TEST(PluginFrame, InstallWritesTheLoadValueAndUninstallRemovesIt)
{
    QTemporaryDir tmp;
    TIniRegistry reg(TIniRegistry::DefaultPath(tmp.path()));
    QString e;
    ASSERT_TRUE(InstallModuleFile(BuiltModule("Glance"), reg, &e)) << e.toStdString();
    ASSERT_TRUE(InstallModuleFile(BuiltModule("Helm"), reg, &e)) << e.toStdString();
    const mt::IniFile ini(reg.Path());
    // The value is named after the file alone and holds the full path plus the load flag; one
    // value per installed module.
    EXPECT_EQ(ini.readString(LoadModuleKey, "Glance.so"), "Module=" + BuiltModule("Glance") + ";load=True");
    EXPECT_EQ(ini.keys(LoadModuleKey), QStringList({"Glance.so", "Helm.so"}));

    ASSERT_TRUE(UnInstallModuleFile(BuiltModule("Glance"), reg, &e));
    EXPECT_EQ(ini.keys(LoadModuleKey), QStringList({"Helm.so"}));
    // After a successful uninstall no key is left open.
    EXPECT_TRUE(reg.OpenedKey().isEmpty()) << "the key is closed after a successful delete";
}

TEST(PluginFrame, UninstallNeverCreatesTheKey)
{
    QTemporaryDir tmp;
    TIniRegistry reg(TIniRegistry::DefaultPath(tmp.path()));
    // Uninstalling when the key does not exist still reports success, yet creates neither the key
    // nor the registry file.
    ASSERT_TRUE(UnInstallModuleFile(BuiltModule("Glance"), reg));
    EXPECT_FALSE(reg.KeyExists(LoadModuleKey));
    EXPECT_FALSE(QFileInfo::exists(reg.Path()));
}

// Install opens with create=true, writes, then closes; uninstall opens without create, deletes,
// then closes. A failed open stops before anything else, and a failed delete skips CloseKey.
TEST(PluginFrame, RegistryCallProtocol)
{
    const QString path = BuiltModule("Courier");
    const QString value = "WriteString(Courier.so,Module=" + path + ";load=True)";
    const QString openCreate = "OpenKey(SYSTEM\\LOADMODULE\\USER,true)";
    const QString openOnly = "OpenKey(SYSTEM\\LOADMODULE\\USER,false)";
    struct Case
    {
        const char *name;
        bool install, openOk, deleteOk;
        QStringList expected;
    } cases[] = {
        {"install", true, true, true, {openCreate, value, "CloseKey()"}},
        {"install, key not opened", true, false, true, {openCreate}},
        {"uninstall", false, true, true, {openOnly, "DeleteValue(Courier.so)", "CloseKey()"}},
        {"uninstall, key missing", false, false, true, {openOnly}},
        {"uninstall, delete failed: key left open", false, true, false, {openOnly, "DeleteValue(Courier.so)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRegistry reg;
        reg.openResult = c.openOk;
        reg.deleteResult = c.deleteOk;
        // Every case expects the call to report success, even when the recorder refused the open
        // or the delete; only the sequence of calls differs.
        ASSERT_TRUE(c.install ? InstallModuleFile(path, reg) : UnInstallModuleFile(path, reg));
        EXPECT_EQ(reg.calls, c.expected);
    }
}

TEST(PluginFrame, SameFileFromTwoFoldersUsesOneValueName)
{
    QTemporaryDir a, b, regDir;
    ASSERT_TRUE(QFile::copy(BuiltModule("Sorter"), a.filePath("Sorter.so")));
    ASSERT_TRUE(QFile::copy(BuiltModule("Sorter"), b.filePath("Sorter.so")));
    TIniRegistry reg(TIniRegistry::DefaultPath(regDir.path()));
    ASSERT_TRUE(InstallModuleFile(a.filePath("Sorter.so"), reg));
    ASSERT_TRUE(InstallModuleFile(b.filePath("Sorter.so"), reg));
    const mt::IniFile ini(reg.Path());
    EXPECT_EQ(ini.keys(LoadModuleKey), QStringList({"Sorter.so"}));
    // Because the value name is only the file name, the second install overwrites the first, so
    // the path from folder b remains.
    EXPECT_EQ(ini.readString(LoadModuleKey, "Sorter.so"), "Module=" + b.filePath("Sorter.so") + ";load=True");
}

TEST(PluginFrame, NotifyRegistersFormsOnlyOnFlag111InCatalogueOrder)
{
    for (const auto &m : Catalogue()) {
        SCOPED_TRACE(m.module.toStdString());
        const TModuleClass *cls = ModuleClassOf(m.module);
        ASSERT_NE(cls, nullptr);
        std::unique_ptr<TModule> module(cls->Create());
        RecordingClsRegister host;
        // Flags near 111, and its negative, must register nothing; only 111 registers, and it
        // yields exactly the catalogue forms in order.
        for (int flag : {0, 110, 112, -111})
            module->Notify(flag, &host, 0);
        EXPECT_TRUE(host.names.isEmpty());
        module->Notify(111, &host, 0);
        EXPECT_EQ(host.names, m.forms);
        // A registry that is not the host's form registry gets nothing and breaks nothing.
        QObject notAHost;
        // An object that does not implement IClsRegister, and a null one, are both ignored without
        // failing.
        module->Notify(111, &notAHost, 0);
        module->Notify(111, nullptr, 0);
        module->final();
    }
}

TEST(PluginFrame, FactoryServicesResolveByGuidWithANewInstanceEachTime)
{
    // Loads every plug-in library into this process before any factory is queried.
    for (const auto &m : Catalogue())
        ASSERT_NE(ModuleClassOf(m.module), nullptr);
    for (const auto &[guid, module] : FactoryGuids()) {
        SCOPED_TRACE(guid.toStdString());
        auto first = SysService()->QueryService(guid);
        // The lowercase GUID resolves too, so lookup ignores case, and two queries give two
        // distinct objects.
        auto second = SysService()->QueryService(guid.toLower());
        ASSERT_TRUE(first && second);
        EXPECT_NE(first.get(), second.get());
    }
    ASSERT_TRUE(SysQuery<IClassify>());
    auto service = SysService()->QueryService(IClassify_iid);
    auto *classify = qobject_cast<IClassify *>(service.get());
    ASSERT_NE(classify, nullptr);
    // The classify service is the object named TClassifyMode.
    EXPECT_EQ(service->objectName(), "TClassifyMode");
    EXPECT_FALSE(SysService()->QueryService("{00000000-0000-0000-0000-000000000000}"));
}

TEST(PluginFrame, FactoryServiceGoesWithItsFactory)
{
    const QString iid = "{11111111-2222-3333-4444-555555555555}";
    {
        // The service can be resolved only while its factory object exists; once the factory
        // leaves the scope the GUID no longer resolves.
        TIntfFactory f(iid, [] { return new QObject(); });
        EXPECT_TRUE(SysService()->QueryService(iid));
    }
    EXPECT_FALSE(SysService()->QueryService(iid));
    // A creator that throws gives an empty result instead of letting the exception out of
    // QueryService.
    TIntfFactory failing(iid, []() -> QObject * { throw std::runtime_error("creator failed"); });
    EXPECT_FALSE(SysService()->QueryService(iid));
}

TEST(PluginFrame, LoadValueParsing)
{
    struct Case
    {
        QString text;
        bool ok;
        QString path;
        bool load;
    } cases[] = {
        {"Module=/opt/m/Helm.so;load=True", true, "/opt/m/Helm.so", true},
        {"Module=/opt/m/Helm.so;load=False", true, "/opt/m/Helm.so", false},
        {"Module=/opt/a;load=x/Helm.so;load=True", true, "/opt/a;load=x/Helm.so", true},
        {"/opt/m/Helm.so", false, {}, false},
        {"Module=;load=True", false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString path;
        bool load = false;
        EXPECT_EQ(ParseLoadValue(c.text, &path, &load), c.ok);
        if (c.ok) {
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(load, c.load);
        }
    }
}

TEST(PluginFrame, LoaderSkipsUnsafeAndBrokenEntries)
{
    QTemporaryDir tmp;
    const QString writable = tmp.filePath("Glance.so");
    ASSERT_TRUE(QFile::copy(BuiltModule("Glance"), writable));
    ::chmod(QFile::encodeName(writable).constData(), 0777);
    QFile notLib(tmp.filePath("Broken.so"));
    ASSERT_TRUE(notLib.open(QIODevice::WriteOnly));
    notLib.write("not a library");
    notLib.close();

    TIniRegistry reg(TIniRegistry::DefaultPath(tmp.path()));
    ASSERT_TRUE(reg.OpenKey(LoadModuleKey, true));
    reg.WriteString("Glance.so", "Module=" + writable + ";load=True");
    reg.WriteString("Broken.so", "Module=" + notLib.fileName() + ";load=True");
    reg.WriteString("Helm.so", "Module=" + BuiltModule("Helm") + ";load=False");
    reg.WriteString("Sorter.so", "Module=" + BuiltModule("Sorter") + ";load=True");
    reg.CloseKey();

    TModuleManager mgr;
    // Of four values, the load=False entry is left out of the list, so three remain in the order
    // they were written: the world-writable Glance with an error, the file that is not a library
    // with no module, and the working Sorter.
    mgr.LoadAll(reg);
    ASSERT_EQ(mgr.Modules().size(), 3);
    EXPECT_FALSE(mgr.Modules()[0].module);
    EXPECT_TRUE(mgr.Modules()[0].error.contains("writable by everyone"));
    EXPECT_FALSE(mgr.Modules()[1].module);
    EXPECT_EQ(mgr.Modules()[2].valueName, "Sorter.so");
    EXPECT_TRUE(mgr.Modules()[2].module);
}

#include "unit_plugin_frame.moc"
