import {
  CircleAlert,
  CircleCheck,
  Info,
  LayoutGrid,
  Library,
  LoaderCircle,
  Piano,
  Settings,
  SlidersVertical,
  TriangleAlert,
} from "lucide-react";
import type { Notification } from "../bridge/shell";
import { useShell } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";
import { Logo } from "../ui/Logo";
import { Tip } from "../ui/Tip";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import common from "../ui/common.module.css";
import styles from "./Header.module.css";

const cx = classes(common, styles);

const icons = {
  info: Info,
  loading: LoaderCircle,
  success: CircleCheck,
  warning: TriangleAlert,
  error: CircleAlert,
};

// With a side panel open the status line leaves the header, which the panel covers, for a card of its own
// beside the panel, where it wraps instead of being cut.
function NotificationArea({ notification, besidePanel }: { notification: Notification | null; besidePanel: boolean }) {
  const assertive = notification?.statusType === "error";
  const Icon = notification === null ? null : icons[notification.statusType];
  const body =
    notification === null || Icon === null ? null : (
      <Tip text={notification.status}>
        <div
          className={cx(`notification notification-${notification.statusType}`)}
          key={notification.revision}
          tabIndex={0}
        >
          <Icon
            className={cx(notification.statusType === "loading" ? "spin" : undefined)}
            size={16}
            aria-hidden="true"
          />
          <span className={cx("notification-text")}>{notification.status}</span>
        </div>
      </Tip>
    );
  return (
    <div className={cx(besidePanel ? "notification-area beside-panel" : "notification-area")}>
      <div role="alert" aria-live="assertive" className={cx("notification-slot")}>
        {assertive ? body : null}
      </div>
      <div role="status" aria-live="polite" className={cx("notification-slot")}>
        {assertive ? null : body}
      </div>
    </div>
  );
}

interface HeaderProps {
  state: EditorState;
  notification: Notification | null;
  // A side panel (settings, save, pad editor) is open.
  panelOpen: boolean;
  mixerShown: boolean;
  samplesShown: boolean;
  onAbout(): void;
  onToggleView(): void;
  onToggleSamples(): void;
  onMidi(): void;
  onSettings(): void;
}

export function Header(props: HeaderProps) {
  const { state, mixerShown, samplesShown } = props;
  const { send } = useShell();
  const viewLabel = mixerShown && !samplesShown ? "Show pads" : "Show mixer";
  const samplesLabel = samplesShown ? (mixerShown ? "Return to mixer" : "Show pads") : "Show samples";
  return (
    <header className={cx("header")}>
      <Tip text="About Velto! Rivo">
        <button type="button" className={cx("logo-button")} aria-label="About Velto! Rivo" onClick={props.onAbout}>
          <Logo height={30} />
        </button>
      </Tip>
      {state.updates.version !== "" && (
        <button type="button" className={cx("update-pill")} onClick={props.onAbout}>
          Update available
        </button>
      )}
      <div className={cx("notification-place")}>
        <NotificationArea notification={props.notification} besidePanel={props.panelOpen} />
      </div>
      {(state.busy || state.canResume) && (
        <div className={cx("generation-actions")}>
          {state.canResume && (
            <Button variant="primary" small onClick={() => void send({ type: "resume" })}>
              Resume
            </Button>
          )}
          <Button small onClick={() => void send({ type: "cancel" })}>
            Cancel
          </Button>
        </div>
      )}
      <div className={cx("header-tools")}>
        <ToolButton label={viewLabel} onClick={props.onToggleView} pressed={mixerShown && !samplesShown}>
          {mixerShown && !samplesShown ? <LayoutGrid size={18} /> : <SlidersVertical size={18} />}
        </ToolButton>
        <ToolButton label={samplesLabel} onClick={props.onToggleSamples} pressed={samplesShown}>
          <Library size={18} />
        </ToolButton>
        <ToolButton label="MIDI settings and keyboard" onClick={props.onMidi}>
          <Piano size={18} />
        </ToolButton>
        <ToolButton label="Settings" onClick={props.onSettings} tour="settings">
          <Settings size={18} />
        </ToolButton>
      </div>
    </header>
  );
}

function ToolButton(props: {
  label: string;
  onClick(): void;
  pressed?: boolean;
  tour?: string;
  children: React.ReactNode;
}) {
  return (
    <Tip text={props.label}>
      <Button
        variant="tool"
        className={props.pressed ? "engaged" : ""}
        aria-label={props.label}
        data-tour={props.tour}
        onClick={props.onClick}
      >
        {props.children}
      </Button>
    </Tip>
  );
}
