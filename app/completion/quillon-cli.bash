# bash completion for quillon-cli
_quillon_cli() {
  local cur prev words cword
  _init_completion || return
  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'version info play --help --version' -- "$cur"))
    return
  fi
  case $prev in
    --log)
      COMPREPLY=($(compgen -W 'panic fatal error warning info verbose debug' -- "$cur"))
      return ;;
    --speed)
      COMPREPLY=($(compgen -W '0.5 1 2' -- "$cur"))
      return ;;
    --audio-out | --snapshot)
      _filedir
      return ;;
    --format | --option | --timeout | --for | --seek | --pause-after | --step | --volume | --audio-stream | --subtitle-stream)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    case ${words[1]} in
      info) COMPREPLY=($(compgen -W '--format --option --timeout' -- "$cur")) ;;
      play) COMPREPLY=($(compgen -W '--for --seek --pause-after --step --speed --loop --no-video --no-audio
                                      --format --option --timeout --snapshot --log --window --yuv --volume
                                      --audio-stream --subtitle-stream --audio-out --audio-events' -- "$cur")) ;;
    esac
    return
  fi
  _filedir
} &&
  complete -F _quillon_cli quillon-cli
