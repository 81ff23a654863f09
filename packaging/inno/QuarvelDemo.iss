; A small demonstration product whose setup runs Lumedrin, as a product's own
; setup would: it installs Lumedrin.exe, the registration tool mwregsvr.exe and
; a library file, writes the library folder to the product's key, and then runs
; Lumedrin (register the newest library) and Lumedrin /u (retire the older
; ones), each in the install folder, so that its log lands there, and each with
; /status, so that its exit status (and its log's last line) says how it went.
;
; Built by build.sh (ISCC.exe /D...):
;   Form      Run: [Run] entries, whose exit codes Inno Setup only logs;
;             Code: [Code] runs Lumedrin once the product is in place and,
;             when it cannot start or its register run ends with a status
;             other than 0, puts back what an earlier version had there (its
;             files, its setting) or, on a fresh install, removes the product
;             with its own uninstaller, and ends with 4; a retire run that fails keeps the product, whose
;             new library is registered by then, and logs what failed; a
;             retire run's 3010 (an older library goes at the next restart)
;             makes the setup ask for a restart
;   Arch      x86 or x64, the architecture of the Lumedrin.exe it installs
;   Library   the library file's name, Vellicor_<version>.dll
;   Files     the folder that holds Lumedrin.exe, mwregsvr.exe and the library
;   OutDir, OutName   where the setup goes
; Run with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART; /DIR="C:\some folder" sets
; the install folder; /RESTARTEXITCODE=3010 has a setup that needs a restart end
; with 3010 (without it, 0). The uninstaller asks the registration tool to
; unregister the installed library, then removes the product and the log.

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
; Lumedrin registers the newest library by its last-write time and retires
; every other. Setup gives an installed file the time it had when the setup
; was built (the touch flag: the time it was compiled), so an earlier
; version's library could be newer than this one, and the retire run would
; delete this one: the library gets the time it is installed.
#if Form == "Code"
Source: "{#Files}\mwregsvr.exe"; DestDir: "{app}\CurveFit"; BeforeInstall: SetEarlierAside
Source: "{#Files}\{#Library}"; DestDir: "{app}\CurveFit"; BeforeInstall: SetEarlierAside; AfterInstall: GiveInstallTime
Source: "{#Files}\Lumedrin.exe"; DestDir: "{app}"; BeforeInstall: SetEarlierAside
#else
Source: "{#Files}\mwregsvr.exe"; DestDir: "{app}\CurveFit"
Source: "{#Files}\{#Library}"; DestDir: "{app}\CurveFit"; AfterInstall: GiveInstallTime
Source: "{#Files}\Lumedrin.exe"; DestDir: "{app}"
#endif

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

[UninstallRun]
; Removal first asks the runtime's registration tool to unregister the
; installed library: the uninstaller runs these entries before it deletes any
; file. Inno's regserver flag would call the library's own
; DllUnregisterServer; this library is registered through the tool, and
; Lumedrin /u only retires libraries older than the newest, so the entry makes
; the call that the retire run makes for an older one: the tool, started in
; its own folder, with /u and the library's path. The uninstaller goes on
; whatever its exit code: a product that cannot be removed helps no one.
Filename: "{app}\CurveFit\mwregsvr.exe"; Parameters: "/u ""{app}\CurveFit\{#Library}"""; WorkingDir: "{app}\CurveFit"; Flags: runhidden waituntilterminated; RunOnceId: "UnregisterLibrary"

[Code]
type
  TWriteTime = record
    Low: Cardinal;
    High: Cardinal;
  end;

function CreateFile(Name: String; Access, Share, Security, Disposition, Flags, Template: Cardinal): Cardinal;
  external 'CreateFileW@kernel32.dll stdcall';
procedure GetSystemTimeAsFileTime(var Time: TWriteTime);
  external 'GetSystemTimeAsFileTime@kernel32.dll stdcall';
function SetFileTime(Handle, Creation, LastAccess: Cardinal; var LastWrite: TWriteTime): Integer;
  external 'SetFileTime@kernel32.dll stdcall';
function CloseHandle(Handle: Cardinal): Integer;
  external 'CloseHandle@kernel32.dll stdcall';

// The installed file's last-write time becomes now. FILE_WRITE_ATTRIBUTES
// (0x100) is all SetFileTime needs; every sharing flag (7), OPEN_EXISTING (3).
procedure GiveInstallTime();
var
  Name: String;
  Handle: Cardinal;
  Stamp: TWriteTime;
begin
  Name := ExpandConstant(CurrentFileName);
  Handle := CreateFile(Name, $100, 7, 0, 3, 0, 0);
  GetSystemTimeAsFileTime(Stamp);
  if (Handle = $FFFFFFFF) or (SetFileTime(Handle, 0, 0, Stamp) = 0) then
    Log('The library could not be given the time it was installed: ' + Name + ': ' +
        SysErrorMessage(DLLGetLastError));
  if Handle <> $FFFFFFFF then
    CloseHandle(Handle);
end;

#if Form == "Code"
var
  RestartNeeded: Boolean;
  Failure: String;
  EarlierSetting: String;

const
  ProductKey = 'SOFTWARE\Corvanta\Quarvel\1\EvalApp';

// An upgrade replaces files that the earlier version owns (its tool, its
// Lumedrin.exe, a library of the same name): each is set aside under a name
// of its own before the new one is written, so that a register run that
// fails can put the earlier version back as it was.
procedure SetEarlierAside();
var
  Name: String;
begin
  Name := ExpandConstant(CurrentFileName);
  DeleteFile(Name + '.earlier');
  if FileExists(Name) then
    RenameFile(Name, Name + '.earlier');
end;

// PutBack: the new file goes and the earlier one, if any, is back in its
// place; else the earlier file goes.
procedure EndEarlierFile(const Name: String; const PutBack: Boolean);
begin
  if PutBack then begin
    DeleteFile(Name);
    RenameFile(Name + '.earlier', Name);
  end else
    DeleteFile(Name + '.earlier');
end;

procedure EndEarlier(const PutBack: Boolean);
begin
  EndEarlierFile(ExpandConstant('{app}\CurveFit\mwregsvr.exe'), PutBack);
  EndEarlierFile(ExpandConstant('{app}\CurveFit\{#Library}'), PutBack);
  EndEarlierFile(ExpandConstant('{app}\Lumedrin.exe'), PutBack);
end;

function InitializeSetup(): Boolean;
begin
  if not RegQueryStringValue(HKLM, ProductKey, 'CurveFitDir', EarlierSetting) then
    EarlierSetting := '';
  Result := True;
end;

// Runs Lumedrin in the install folder, with no console window, its lines in
// Setup's log (/tee writes them on standard output). Why it failed; empty when
// it ended with 0, or (AtRestartAllowed) with 3010: files deleted at the next
// restart.
function RunLumedrinWith(const Arguments: String; const AtRestartAllowed: Boolean): String;
var
  ResultCode: Integer;
begin
  Result := '';
  if not ExecAndLogOutput(ExpandConstant('{app}\Lumedrin.exe'), Arguments + ' /tee',
                          ExpandConstant('{app}'), SW_SHOWNORMAL, ewWaitUntilTerminated,
                          ResultCode, nil) then
    Result := 'Lumedrin.exe could not be started: ' + SysErrorMessage(ResultCode)
  else if AtRestartAllowed and (ResultCode = 3010) then
    RestartNeeded := True
  else if ResultCode <> 0 then
    Result := Format('Lumedrin %s ended with %d', [Arguments, ResultCode]);
end;

// The setting's AfterInstall: once the files and the setting are in place,
// and before Setup asks NeedRestart. Setup lets no exception raised here fail
// the setup, so a failed register run is kept for ssPostInstall.
procedure RunLumedrin();
var
  RetireFailure: String;
begin
  Failure := RunLumedrinWith('/status', False);
  if Failure <> '' then begin
    Failure := Failure + ': the curve-fitting library is not registered; setup removes what it installed';
    Log(Failure);
    Exit;
  end;
  // The retire run, only once the newest library is registered. By now the
  // tool has unregistered the older libraries, so removing the product would
  // leave a registration that names a deleted file: a failure keeps the
  // product, and the setup's log says what failed.
  RetireFailure := RunLumedrinWith('/u /status', True);
  if RetireFailure <> '' then
    Log(RetireFailure + ': older curve-fitting libraries may remain (see ' +
        ExpandConstant('{app}\Lumedrin.log') + '); the new library is registered and the product installed');
end;

// Setup rolls nothing back once its files are in place, and its uninstaller
// is there only now. A failed register run during an upgrade puts the earlier
// version's files and setting back: its library is still registered (only the
// retire run unregisters it), and the uninstaller would take the earlier
// version too, since an upgrade adds to its uninstall log. A failed fresh
// install is removed with the uninstaller, which also asks the tool to
// unregister the library, as any removal does: whatever part of a
// registration the failed run left goes with it. Either way the setup ends
// with 4.
procedure CurStepChanged(CurStep: TSetupStep);
var
  ResultCode: Integer;
begin
  if CurStep <> ssPostInstall then
    Exit;
  if Failure = '' then begin
    EndEarlier(False);
    Exit;
  end;
  SuppressibleMsgBox(Failure, mbCriticalError, MB_OK, IDOK);
  if EarlierSetting <> '' then begin
    EndEarlier(True);
    RegWriteStringValue(HKLM, ProductKey, 'CurveFitDir', EarlierSetting);
  end else
    Exec(ExpandConstant('{uninstallexe}'), '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART', '',
         SW_HIDE, ewWaitUntilTerminated, ResultCode);
end;

function NeedRestart(): Boolean;
begin
  Result := RestartNeeded and (Failure = '');
end;

function GetCustomSetupExitCode(): Integer;
begin
  if Failure <> '' then
    Result := 4
  else
    Result := 0;
end;
#else
[Run]
; Inno Setup does not act on a [Run] entry's exit code: it only logs it
; ("Process exit code: N"), and /status puts each run's status in Lumedrin's
; log. A failed register run therefore leaves the product in place.
; logoutput puts the lines that /tee writes on standard output into Setup's log.
Filename: "{app}\Lumedrin.exe"; Parameters: "/status /tee"; WorkingDir: "{app}"; Flags: runhidden waituntilterminated logoutput
Filename: "{app}\Lumedrin.exe"; Parameters: "/u /status /tee"; WorkingDir: "{app}"; Flags: runhidden waituntilterminated logoutput
#endif
