@echo off
rem Runs finvsort.exe on a scratch copy of the bundled example batch, then shows what the run
rem produced: the console, the run log and the resulting files.
rem Usage: examples\run-example.cmd [finvsort.exe]
rem Without an argument it takes finvsort.exe from the folder of this script, then the program
rem cross-built into build-windows\, then the one on the PATH. The copy is made in scratch\
rem beside the examples folder; a second run starts from a fresh copy. Unpacked from the .zip,
rem where the script stands beside finvsort.exe and the batch, outside any repository, the copy
rem is made in scratch\ beside the script.
setlocal
set "examples=%~dp0"
set "scratch=%~dp0..\scratch"
if not exist "%~dp0..\CMakeLists.txt" set "scratch=%~dp0scratch"
set "exe=%~f1"
if "%~1"=="" set "exe=%examples%finvsort.exe"
if "%~1"=="" if not exist "%exe%" set "exe=%examples%..\build-windows\finvsort.exe"
if "%~1"=="" if not exist "%exe%" for %%p in (finvsort.exe) do set "exe=%%~$PATH:p"
if not exist "%exe%" (
  echo run-example.cmd: finvsort.exe not found; give its path as the argument 1>&2
  exit /b 2
)

if exist "%scratch%" rmdir /s /q "%scratch%"
mkdir "%scratch%"
rem The batch is one folder of files. Plain copy and "if errorlevel" behave the same under wine,
rem whose xcopy /e and "||" do not.
mkdir "%scratch%\Inkommet material"
copy /y "%examples%batch\Inkommet material\*" "%scratch%\Inkommet material\" >nul
if errorlevel 1 exit /b 2
copy /y "%examples%Param.txt" "%scratch%\Param.txt" >nul
if errorlevel 1 exit /b 2

pushd "%scratch%"
echo == console ==
rem Param.txt says ShowInfo = NO, so the run ends without waiting for a key.
"%exe%"
set "status=%errorlevel%"
echo == exit status: %status% ==
echo == Fakturor\Log.txt (ISO-8859-1) ==
type "Fakturor\Log.txt"
echo == files in scratch ==
dir /s /b /a-d
popd
exit /b %status%
