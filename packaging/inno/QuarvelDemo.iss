; A small demonstration product whose setup runs Lumedrin, as a product's own
; setup would: it installs Lumedrin.exe, the registration tool mwregsvr.exe and
; a library file, writes the library folder to the product's key, and then runs
; Lumedrin (register the newest library) and Lumedrin /u (retire the older
; ones), each in the install folder, so that its log lands there.
;
; Built by build.sh (ISCC.exe /D...):
;   Form      Run: [Run] entries, whose exit codes Inno Setup ignores;
;             Code: [Code] runs Lumedrin and fails the setup, which then rolls
;             back, when it cannot start or ends with a status other than 0
;   Arch      x86 or x64, the architecture of the Lumedrin.exe it installs
;   Library   the library file's name, Vellicor_<version>.dll
;   Files     the folder that holds Lumedrin.exe, mwregsvr.exe and the library
;   OutDir, OutName   where the setup goes
; Run with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART; /DIR="C:\some folder" sets
; the install folder. The uninstaller removes the product and the log.

[Setup]
AppId=Corvanta.Quarvel.EvalApp.Demonstration
AppName=Quarvel EvalApp (demonstration)
AppVersion=1.0.0
AppPublisher=Corvanta
DefaultDirName={autopf}\Corvanta\Quarvel
DisableProgramGroupPage=yes
PrivilegesRequired=admin
OutputDir={#OutDir}
OutputBaseFilename={#OutName}
#if Arch == "x64"
; The 64-bit Lumedrin.exe reads the 64-bit registry view, where HKLM then writes.
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
#endif

[Files]
Source: "{#Files}\mwregsvr.exe"; DestDir: "{app}\CurveFit"
Source: "{#Files}\{#Library}"; DestDir: "{app}\CurveFit"
Source: "{#Files}\Lumedrin.exe"; DestDir: "{app}"

[Registry]
; Without a trailing backslash: Lumedrin appends one.
#if Form == "Code"
Root: HKLM; Subkey: "SOFTWARE\Corvanta\Quarvel\1\EvalApp"; ValueType: string; ValueName: "CurveFitDir"; ValueData: "{app}\CurveFit"; Flags: uninsdeletevalue uninsdeletekeyifempty; AfterInstall: RunLumedrin
#else
Root: HKLM; Subkey: "SOFTWARE\Corvanta\Quarvel\1\EvalApp"; ValueType: string; ValueName: "CurveFitDir"; ValueData: "{app}\CurveFit"; Flags: uninsdeletevalue uninsdeletekeyifempty
#endif

[UninstallDelete]
; Lumedrin's log, the one thing that would keep the folder.
Type: files; Name: "{app}\Lumedrin.log"

#if Form == "Code"
[Code]
// Runs in the install step, once the files and the setting are in place: an
// exception here fails the setup, which rolls back what it installed.
// /u only once the newest library is registered.
procedure RunLumedrinWith(const Arguments: String);
var
  ResultCode: Integer;
begin
  if not Exec(ExpandConstant('{app}\Lumedrin.exe'), Arguments, ExpandConstant('{app}'),
              SW_HIDE, ewWaitUntilTerminated, ResultCode) then
    RaiseException('Lumedrin.exe could not be started: ' + SysErrorMessage(ResultCode));
  if ResultCode <> 0 then
    RaiseException(Format('Lumedrin %s ended with %d: the curve-fitting library is not registered', [Arguments, ResultCode]));
end;

procedure RunLumedrin();
begin
  RunLumedrinWith('');
  RunLumedrinWith('/u');
end;
#else
[Run]
Filename: "{app}\Lumedrin.exe"; WorkingDir: "{app}"; Flags: runhidden waituntilterminated
Filename: "{app}\Lumedrin.exe"; Parameters: "/u"; WorkingDir: "{app}"; Flags: runhidden waituntilterminated
#endif
